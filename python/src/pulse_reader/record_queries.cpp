#include "pulse_reader/record_queries.h"

#include <array>
#include <optional>

#include "pulse_reader/aperture_columns.h"
#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/filter_choice.h"
#include "pulse_reader/gil_release.h"
#include "pulse_reader/intern_once.h"
#include "pulse_reader/pulse_reader_type.h"
#include "records/dataframe.h"
#include "records/pulse_columns.h"
#include "records/record_columns.h"

namespace vek::python {
namespace {

constexpr const char* kRecordsFailed = "Failed to get records: ";
constexpr const char* kPulsesFailed = "Failed to get pulses: ";

constexpr const char* kGetAllRecordsParameters[] = {"aperture_index"};
const ArgParser kGetAllRecordsArgs("get_all_records", kGetAllRecordsParameters, 1);

constexpr const char* kGetPulsesParameters[] = {"aperture_index", "include_aperture_index",
                                                "pulse_filter", "pulse_filter_kwargs"};
const ArgParser kGetPulsesArgs("get_pulses", kGetPulsesParameters, 1);

// Moves the "index" column into the DataFrame's index, as pandas' own
// pop and set_index do it.
PyRef index_by_record_position(PyObject* frame) {
  static PyObject* pop_slot = nullptr;
  static PyObject* set_index_slot = nullptr;
  static PyObject* index_slot = nullptr;
  PyObject* const pop = intern_once(pop_slot, "pop");
  if (pop == nullptr) return {};
  PyObject* const set_index = intern_once(set_index_slot, "set_index");
  if (set_index == nullptr) return {};
  PyObject* const index = intern_once(index_slot, "index");
  if (index == nullptr) return {};
  PyRef series = PyRef::steal(PyObject_CallMethodOneArg(frame, pop, index));
  if (!series) return {};
  return PyRef::steal(PyObject_CallMethodOneArg(frame, set_index, series.get()));
}

PyObject* get_all_records(PulseReaderObject* reader, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  std::array<PyObject*, 1> values{};
  if (!kGetAllRecordsArgs.parse(args, nargs, kwnames, values)) return nullptr;
  auto use = UseGuard::exclusive(reader);
  if (!use) return nullptr;
  auto aperture = argument("aperture_index", values[0], u64_from_python);
  if (!aperture) return nullptr;
  const vek::PulseFileReader* file = open_file_reader(reader);
  if (file == nullptr) return nullptr;

  auto records = without_gil([&] { return read_aperture_record_columns(*file, *aperture); });
  if (!records) return set_python_error(records.error(), kRecordsFailed);
  PyRef columns = records_to_columns(records->columns);
  if (!columns) return nullptr;
  return columns_to_dataframe(reader->pandas_module.get(), reader->attribute_dict.get(),
                              records->details, columns.get())
      .release();
}

PyObject* get_pulses(PulseReaderObject* reader, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  std::array<PyObject*, 4> values{};
  if (!kGetPulsesArgs.parse(args, nargs, kwnames, values)) return nullptr;
  auto use = UseGuard::exclusive(reader);
  if (!use) return nullptr;
  auto aperture = argument("aperture_index", values[0], u64_from_python);
  if (!aperture) return nullptr;
  bool include_aperture_index = true;
  if (values[1] != nullptr) {
    auto include = argument("include_aperture_index", values[1], bool_from_python);
    if (!include) return nullptr;
    include_aperture_index = *include;
  }
  auto filter_arguments = resolve_filter_arguments(values[2], values[3]);
  if (!filter_arguments) return nullptr;
  const vek::PulseFileReader* file = open_file_reader(reader);
  if (file == nullptr) return nullptr;

  auto settings = resolve_filter_settings(*filter_arguments, reader->standing_filter);
  if (!settings) return nullptr;
  auto pulses =
      without_gil([&] { return read_aperture_pulse_columns(*file, *aperture, *settings); });
  if (!pulses) return set_python_error(pulses.error(), kPulsesFailed);
  PyRef columns = pulses_to_columns(pulses->columns, include_aperture_index, *aperture);
  if (!columns) return nullptr;
  PyRef frame = columns_to_dataframe(reader->pandas_module.get(), reader->attribute_dict.get(),
                                     pulses->details, columns.get());
  if (!frame) return nullptr;
  return index_by_record_position(frame.get()).release();
}

}  // namespace

PyObject* reader_get_all_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  try {
    return get_all_records(as_reader(self), args, nargs, kwnames);
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* reader_get_pulses(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  try {
    return get_pulses(as_reader(self), args, nargs, kwnames);
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace vek::python
