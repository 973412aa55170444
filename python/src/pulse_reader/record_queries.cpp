/*
 * Implements the two table queries of PulseReader. Each one parses its arguments, takes exclusive
 * use of the reader for the rest of the call, converts aperture_index and requires an open file.
 * It then hands the file, the reader's pandas module and the reader's attribute dict to
 * records_frame or pulses_frame. get_pulses also resolves a filter, passing the reader's standing
 * filter as the fallback. The exported wrappers turn any C++ exception into a Python one.
 */
#include "pulse_reader/record_queries.h"

#include <array>
#include <optional>

#include "pulse_reader/arg_parser.h"
#include "pulse_reader/conversions.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/filter_choice.h"
#include "pulse_reader/pulse_reader_type.h"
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
// Only aperture_index is required; the other three slots stay null when omitted.
const ArgParser kGetPulsesArgs("get_pulses", kGetPulsesParameters, 1);

PyObject* get_all_records(PulseReaderObject* reader, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  std::array<PyObject*, 1> values{};
  if (!kGetAllRecordsArgs.parse(args, nargs, kwnames, values)) return nullptr;
  // The guard is taken after parsing and held while `use` lives; close() also needs exclusive use
  // of the reader.
  auto use = UseGuard::exclusive(reader);
  if (!use) return nullptr;
  auto aperture = argument("aperture_index", values[0], u64_from_python);
  if (!aperture) return nullptr;
  const vek::PulseFileReader* file = open_file_reader(reader);
  if (file == nullptr) return nullptr;

  // The returned PyRef is released, giving the caller either a new reference or null with the
  // exception already set.
  return records_frame(*file, *aperture, reader->pandas_module.get(), reader->attribute_dict.get(),
                       kRecordsFailed)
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
  // The default is true; only a value the caller gave is converted.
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

  // A call that names no filter gets the reader's standing filter as the fallback.
  auto settings = resolve_filter_settings(*filter_arguments, reader->standing_filter);
  if (!settings) return nullptr;
  return pulses_frame(*file, *aperture, *settings, include_aperture_index,
                      reader->pandas_module.get(), reader->attribute_dict.get(), kPulsesFailed)
      .release();
}

}  // namespace

PyObject* reader_get_all_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  // No C++ exception may cross back into the interpreter, so any exception that escapes becomes a
  // Python exception here.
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
