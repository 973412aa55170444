#include "pulse_reader/filter_choice.h"

#include "pulse_reader/filter_kwargs.h"
#include "pulse_reader/pulse_filter_type.h"

namespace vek::python {
namespace {

constexpr const char* kBothFilters =
    "Cannot provide both a PulseFilter object and keyword arguments for the filter!";

}  // namespace

PyResult<std::optional<vek::PulseFilterSettings>> resolve_filter_settings(
    const PulseFilterObject* pulse_filter, PyObject* pulse_filter_kwargs,
    std::optional<vek::PulseFilterSettings> fallback) {
  if (pulse_filter_kwargs == Py_None) pulse_filter_kwargs = nullptr;
  if (pulse_filter != nullptr && pulse_filter_kwargs != nullptr) {
    PyErr_SetString(PyExc_RuntimeError, kBothFilters);
    return python_error();
  }
  if (pulse_filter_kwargs != nullptr) {
    auto settings = settings_from_kwargs(pulse_filter_kwargs);
    if (!settings) return python_error();
    return std::optional(*settings);
  }
  if (pulse_filter != nullptr) return std::optional(settings_of(pulse_filter));
  return fallback;
}

}  // namespace vek::python
