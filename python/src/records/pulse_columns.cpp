/*
 * Builds the DataFrame of one aperture's pulses in one of two ways. The block header is read
 * first, without the interpreter lock, so that its record count can size the table and pick the
 * empty or non-empty layout from frame_layout. When pandas offers a layout, the pulses are decoded
 * straight into the block table's columns and the frame is made from those blocks. When it offers
 * none and no exception is set, the pulses are decoded into their own buffers, and each buffer is
 * handed to a NumPy array in a dict that pandas turns into the frame. With "aperture_index" shown,
 * every pulse field after "index" sits one position later in the table.
 */
#include "records/pulse_columns.h"

#include <algorithm>
#include <array>

#include "pulse_reader/aperture_columns.h"
#include "pulse_reader/block_reader.h"
#include "pulse_reader/errors.h"
#include "pulse_reader/gil_release.h"
#include "records/column_views.h"
#include "records/dataframe.h"
#include "records/numpy_api.h"

namespace vek::python {
namespace {

constexpr std::size_t kAperturePosition = 1;  // right after "index"

// The pulse fields with "aperture_index" after "index", as tables show them.
constexpr std::array<TableField, kPulseFields.size() + 1> with_aperture_index() {
  // For pulse fields (index, a, b) this yields (index, aperture_index, a, b): one slot more, with
  // every field after the first moved along by one.
  std::array<TableField, kPulseFields.size() + 1> fields{};
  fields[0] = kPulseFields[0];
  fields[kAperturePosition] = {"aperture_index", ColumnKind::kU64};
  for (std::size_t i = 1; i < kPulseFields.size(); ++i) fields[i + 1] = kPulseFields[i];
  return fields;
}
constexpr auto kPulseFieldsWithAperture = with_aperture_index();

// Both descriptions are statics, as frame_layout requires, and index column 0 ("index") becomes
// the frame's index.
const FrameDescription& pulses_description(bool include_aperture_index) {
  static const FrameDescription with{kPulseFieldsWithAperture, 0, {}};
  static const FrameDescription without{kPulseFields, 0, {}};
  return include_aperture_index ? with : without;
}

// The position in the table of pulse field `field`.
std::size_t position_of_field(std::size_t field, bool include_aperture_index) {
  // For example, field 0 stays at 0, and field 3 goes to 4 with the aperture column or stays at 3
  // without it.
  return field == 0 || !include_aperture_index ? field : field + 1;
}

// The dict way: one array per column, "index" first.
PyRef pulses_to_columns(PulseColumns& c, bool include_aperture_index, std::uint64_t aperture) {
  if (!ensure_numpy_api()) return {};
  PyRef columns = PyRef::steal(PyDict_New());
  if (!columns) return {};
  const auto insert = [&](std::string_view name, PyRef value) {
    PyRef key = PyRef::steal(
        PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    // A null value means the array could not be made, and its exception is already set.
    return value && key && PyDict_SetItem(columns.get(), key.get(), value.get()) == 0;
  };
  // The same count also sizes the constant aperture column.
  const std::size_t rows = c.size();  // before the columns are handed over
  std::size_t field = 0;
  bool ok = true;
  c.for_each_column([&](auto& column) {
    // The counter moves on even after a failure, so `at` always matches the kPulseFields position
    // of the column being visited.
    const std::size_t at = field++;
    if (!ok) return;
    // The aperture column is inserted just before the second pulse field, so the dict's insertion
    // order, and with it the frame's column order, matches kPulseFieldsWithAperture.
    if (at == 1 && include_aperture_index) {
      auto constant = ColumnBuffer<std::uint64_t>::allocate(rows);
      if (!constant) {
        ok = false;
        PyErr_NoMemory();
        return;
      }
      std::fill_n(constant->data(), rows, aperture);
      constant->set_size(rows);
      ok = insert(kPulseFieldsWithAperture[kAperturePosition].name, column_array(*constant));
      if (!ok) return;
    }
    ok = insert(kPulseFields[at].name, column_array(column));
  });
  if (!ok) return {};
  return columns;
}

PyRef pulses_by_dict(const PulseFileReader& file, std::uint64_t aperture,
                     const std::optional<PulseFilterSettings>& settings,
                     bool include_aperture_index, PyObject* pandas_module, PyObject* attribute_dict,
                     const char* failure_prefix) {
  auto pulses = without_gil([&] { return read_aperture_pulse_columns(file, aperture, settings); });
  if (!pulses) return PyRef::steal(set_python_error(pulses.error(), failure_prefix));
  PyRef columns = pulses_to_columns(pulses->columns, include_aperture_index, aperture);
  if (!columns) return {};
  PyRef attrs = frame_attrs(pulses->details, attribute_dict);
  if (!attrs) return {};
  return dict_frame(pandas_module, columns.get(), attrs.get(), "index");
}

}  // namespace

PyRef pulses_frame(const PulseFileReader& file, std::uint64_t aperture,
                   const std::optional<PulseFilterSettings>& settings, bool include_aperture_index,
                   PyObject* pandas_module, PyObject* attribute_dict, const char* failure_prefix) {
  const FrameDescription& description = pulses_description(include_aperture_index);
  auto details = without_gil([&] { return read_block_header(file, aperture); });
  if (!details) return PyRef::steal(set_python_error(details.error(), failure_prefix));
  const std::size_t capacity = details->record_count;
  const FrameLayout* layout = frame_layout(pandas_module, description, capacity == 0);
  if (layout == nullptr) {
    // A null layout means fall back to the dict path only when no exception is pending. Otherwise
    // the pandas failure is passed on.
    if (PyErr_Occurred()) return {};
    return pulses_by_dict(file, aperture, settings, include_aperture_index, pandas_module,
                          attribute_dict, failure_prefix);
  }
  auto table = without_gil([&]() -> Result<BlockTable> {
    // Every record could be a kept pulse; the rows not used are given back.
    VEK_TRY_ASSIGN(auto blocks, BlockTable::allocate(description, *layout, capacity));
    PulseColumns columns;
    // The mapping places each pulse field at its table position, skipping the aperture slot.
    if (!view_columns(columns, blocks, capacity, [&](std::size_t field) {
          return position_of_field(field, include_aperture_index);
        })) {
      return fail(Error::with("column of unexpected width in the pulses table: ", capacity));
    }
    VEK_TRY_ASSIGN(const std::size_t kept, decode_pulse_columns(file, *details, settings, columns));
    // Rows are trimmed to the kept pulses before the aperture column is filled, so only those rows
    // get the constant. For example, 100 records with 40 kept give 40 rows.
    blocks.set_rows(kept);
    if (include_aperture_index) {
      std::fill_n(blocks.column<std::uint64_t>(kAperturePosition), kept, aperture);
    }
    return blocks;
  });
  if (!table) return PyRef::steal(set_python_error(table.error(), failure_prefix));
  PyRef attrs = frame_attrs(*details, attribute_dict);
  if (!attrs) return {};
  return table->to_frame(attrs.get());
}

}  // namespace vek::python
