#include "records/pulse_columns.h"

#include <algorithm>

#include "records/numpy_api.h"

namespace vek::python {
namespace {

// Builds one column from one Pulse field and inserts it under `name`.
template <typename T>
bool insert_field(PyObject* columns, const char* name, std::span<const Pulse> pulses,
                  T Pulse::*field) {
  PyRef column = new_column<T>(pulses.size());
  if (!column) return false;
  T* out = column_data<T>(column.get());
  for (const Pulse& pulse : pulses) *out++ = pulse.*field;
  return PyDict_SetItemString(columns, name, column.get()) == 0;
}

bool insert_constant(PyObject* columns, const char* name, std::size_t length,
                     std::uint64_t value) {
  PyRef column = new_column<std::uint64_t>(length);
  if (!column) return false;
  std::fill_n(column_data<std::uint64_t>(column.get()), length, value);
  return PyDict_SetItemString(columns, name, column.get()) == 0;
}

}  // namespace

PyRef pulses_to_columns(std::span<const Pulse> pulses, bool include_aperture_index,
                        std::uint64_t aperture_index) {
  if (!ensure_numpy_api()) return {};
  PyRef columns = PyRef::steal(PyDict_New());
  if (!columns) return {};
  PyObject* c = columns.get();
  const bool ok =
      insert_field(c, "index", pulses, &Pulse::index) &&
      (!include_aperture_index ||
       insert_constant(c, "aperture_index", pulses.size(), aperture_index)) &&
      insert_field(c, "start_f", pulses, &Pulse::start_f) &&
      insert_field(c, "end_f", pulses, &Pulse::end_f) &&
      insert_field(c, "dur_f", pulses, &Pulse::dur_f) &&
      insert_field(c, "dur_s", pulses, &Pulse::dur_s) &&
      insert_field(c, "ipd_f", pulses, &Pulse::ipd_f) &&
      insert_field(c, "ipd_s", pulses, &Pulse::ipd_s) &&
      insert_field(c, "snr", pulses, &Pulse::snr) &&
      insert_field(c, "intensity", pulses, &Pulse::intensity) &&
      insert_field(c, "bin0_intensity", pulses, &Pulse::bin0_intensity) &&
      insert_field(c, "intensity_display", pulses, &Pulse::intensity_display) &&
      insert_field(c, "binratio", pulses, &Pulse::binratio) &&
      insert_field(c, "bg_mean", pulses, &Pulse::bg_mean) &&
      insert_field(c, "bg_std", pulses, &Pulse::bg_std) &&
      insert_field(c, "bin0_bg_mean", pulses, &Pulse::bin0_bg_mean) &&
      insert_field(c, "bin0_bg_std", pulses, &Pulse::bin0_bg_std);
  if (!ok) return {};
  return columns;
}

}  // namespace vek::python
