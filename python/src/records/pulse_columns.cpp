#include "records/pulse_columns.h"

#include <algorithm>

#include "records/numpy_api.h"

namespace vek::python {
namespace {

template <typename T>
bool insert(PyObject* dict, const char* name, ColumnBuffer<T>& column) {
  PyRef array = column_array(column);
  return array && PyDict_SetItemString(dict, name, array.get()) == 0;
}

bool insert_constant(PyObject* dict, const char* name, std::size_t length, std::uint64_t value) {
  auto column = ColumnBuffer<std::uint64_t>::allocate(length);
  if (!column) {
    PyErr_NoMemory();
    return false;
  }
  std::fill_n(column->data(), length, value);
  column->set_size(length);
  return insert(dict, name, *column);
}

}  // namespace

PyRef pulses_to_columns(PulseColumns& c, bool include_aperture_index,
                        std::uint64_t aperture_index) {
  if (!ensure_numpy_api()) return {};
  PyRef columns = PyRef::steal(PyDict_New());
  if (!columns) return {};
  PyObject* d = columns.get();
  const std::size_t rows = c.size();
  const bool ok =
      insert(d, "index", c.index) &&
      (!include_aperture_index || insert_constant(d, "aperture_index", rows, aperture_index)) &&
      insert(d, "start_f", c.start_f) && insert(d, "end_f", c.end_f) &&
      insert(d, "dur_f", c.dur_f) && insert(d, "dur_s", c.dur_s) && insert(d, "ipd_f", c.ipd_f) &&
      insert(d, "ipd_s", c.ipd_s) && insert(d, "snr", c.snr) &&
      insert(d, "intensity", c.intensity) && insert(d, "bin0_intensity", c.bin0_intensity) &&
      insert(d, "intensity_display", c.intensity_display) && insert(d, "binratio", c.binratio) &&
      insert(d, "bg_mean", c.bg_mean) && insert(d, "bg_std", c.bg_std) &&
      insert(d, "bin0_bg_mean", c.bin0_bg_mean) && insert(d, "bin0_bg_std", c.bin0_bg_std);
  if (!ok) return {};
  return columns;
}

}  // namespace vek::python
