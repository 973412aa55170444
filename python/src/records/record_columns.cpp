/*
 * Builds the DataFrame of every record of one aperture, with a default index. The block header is
 * read first, without the interpreter lock, so that its record count picks frame_layout's empty or
 * non-empty layout. With a layout, records are decoded into the block table's columns, and
 * prepare_strings runs before the frame is made. Without one, and with no exception set, the
 * record type column becomes a list of shared str objects and the other columns become NumPy
 * arrays in a dict. Record types travel as one-byte codes, and those codes index the record type
 * names.
 */
#include "records/record_columns.h"

#include <array>
#include <string>
#include <type_traits>

#include "pulse_reader/aperture_columns.h"
#include "pulse_reader/block_reader.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/gil_release.h"
#include "pulse_reader/intern_once.h"
#include "records/column_views.h"
#include "records/dataframe.h"
#include "records/numpy_api.h"

namespace vek::python {
namespace {

constexpr std::size_t kRecordTypeCount = 8;

// Entry i is the name of code i, so a code can index the array directly.
std::array<std::string_view, kRecordTypeCount> record_type_names() {
  std::array<std::string_view, kRecordTypeCount> names{};
  for (std::size_t i = 0; i < kRecordTypeCount; ++i) {
    names[i] = record_type_name(static_cast<RecordType>(i));
  }
  return names;
}

const FrameDescription& records_description() {
  static const auto names = record_type_names();
  // The nullopt index column keeps pandas' default index. The names give the meaning of the
  // kRecordType codes.
  static const FrameDescription description{kRecordFields, std::nullopt, names};
  return description;
}

// The dict way: one array per column, record_type as a list of the shared str
// of each type.
PyRef records_to_columns(RecordColumns& c) {
  if (!ensure_numpy_api()) return {};
  const auto& names = records_description().string_names;
  // The cache lasts across calls, and any entry still null is tried again on the next call.
  static std::array<PyObject*, kRecordTypeCount> strs{};
  for (std::size_t i = 0; i < kRecordTypeCount; ++i) {
    // The std::string copy supplies the NUL terminator that c_str needs and that a string_view
    // does not promise.
    if (strs[i] == nullptr && intern_once(strs[i], std::string(names[i]).c_str()) == nullptr) {
      return {};
    }
  }
  PyRef columns = PyRef::steal(PyDict_New());
  if (!columns) return {};
  std::size_t position = 0;
  bool ok = true;
  c.for_each_column([&](auto& column) {
    const std::string_view field = kRecordFields[position++].name;
    if (!ok) return;
    PyRef value;
    // The record type column is told apart from the others by its element type, at compile time.
    if constexpr (std::is_same_v<typename std::remove_reference_t<decltype(column)>::value_type,
                                 RecordType>) {
      value = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(column.size())));
      for (std::size_t i = 0; value && i < column.size(); ++i) {
        const auto code = static_cast<std::size_t>(column.data()[i]);
        // PyList_SET_ITEM takes over the reference, so Py_NewRef gives each slot its own. A failed
        // PyList_New skips the loop and leaves value null.
        PyList_SET_ITEM(value.get(), static_cast<Py_ssize_t>(i),
                        Py_NewRef(strs[code < kRecordTypeCount ? code : kRecordTypeCount - 1]));
      }
    } else {
      value = column_array(column);
    }
    PyRef key = PyRef::steal(
        PyUnicode_FromStringAndSize(field.data(), static_cast<Py_ssize_t>(field.size())));
    ok = value && key && PyDict_SetItem(columns.get(), key.get(), value.get()) == 0;
  });
  if (!ok) return {};
  return columns;
}

PyRef records_by_dict(const PulseFileReader& file, std::uint64_t aperture, PyObject* pandas_module,
                      PyObject* attribute_dict, const char* failure_prefix) {
  auto records = without_gil([&] { return read_aperture_record_columns(file, aperture); });
  if (!records) return PyRef::steal(set_python_error(records.error(), failure_prefix));
  PyRef columns = records_to_columns(records->columns);
  if (!columns) return {};
  PyRef attrs = frame_attrs(records->details, attribute_dict);
  if (!attrs) return {};
  // Passing nullptr means no column is moved into the index.
  return dict_frame(pandas_module, columns.get(), attrs.get(), nullptr);
}

}  // namespace

PyRef records_frame(const PulseFileReader& file, std::uint64_t aperture, PyObject* pandas_module,
                    PyObject* attribute_dict, const char* failure_prefix) {
  const FrameDescription& description = records_description();
  auto details = without_gil([&] { return read_block_header(file, aperture); });
  if (!details) return PyRef::steal(set_python_error(details.error(), failure_prefix));
  const std::size_t rows = details->record_count;
  const FrameLayout* layout = frame_layout(pandas_module, description, rows == 0);
  if (layout == nullptr) {
    if (PyErr_Occurred()) return {};
    return records_by_dict(file, aperture, pandas_module, attribute_dict, failure_prefix);
  }
  auto table = without_gil([&]() -> Result<BlockTable> {
    VEK_TRY_ASSIGN(auto blocks, BlockTable::allocate(description, *layout, rows));
    RecordColumns columns;
    // The mapping is the identity because the description's columns follow RecordColumns' order.
    if (!view_columns(columns, blocks, rows, [](std::size_t i) { return i; })) {
      return fail(Error::with("column of unexpected width in the all-records table: ", rows));
    }
    VEK_TRY(decode_record_columns(file, *details, columns));
    // This runs only after every record type code has been decoded, still without the interpreter
    // lock.
    VEK_TRY(blocks.prepare_strings());
    return blocks;
  });
  if (!table) return PyRef::steal(set_python_error(table.error(), failure_prefix));
  PyRef attrs = frame_attrs(*details, attribute_dict);
  if (!attrs) return {};
  return table->to_frame(attrs.get());
}

}  // namespace vek::python
