/*
 * Turns a call's pulse_filter and pulse_filter_kwargs into filter settings in two steps:
 * resolve_filter_arguments type-checks each given argument, and resolve_filter_settings chooses
 * the settings. A PulseFilter argument is held in shared use through the guard stored in its
 * FilterArgument, while the kwargs dict is only borrowed.
 */
#include "pulse_reader/filter_choice.h"

#include <utility>

#include "pulse_reader/conversions.h"
#include "pulse_reader/filter_kwargs.h"
#include "pulse_reader/pulse_filter_type.h"

namespace vek::python {
namespace {

constexpr const char* kBothFilters =
    "Cannot provide both a PulseFilter object and keyword arguments for the filter!";

// None counts as not given, just like an omitted argument, which arrives as null.
bool given(PyObject* argument) { return argument != nullptr && argument != Py_None; }

PyResult<FilterArgument> pulse_filter_from_python(PyObject* object) {
  if (!is_pulse_filter(object)) {
    raise_not_convertible(object, "PulseFilter");
    return python_error();
  }
  // The cast is valid only because is_pulse_filter succeeded above.
  auto* filter = reinterpret_cast<PulseFilterObject*>(object);
  UseGuard use = UseGuard::shared(filter);
  if (!use) return python_error();
  return FilterArgument{filter, std::move(use)};
}

}  // namespace

PyResult<FilterArguments> resolve_filter_arguments(PyObject* pulse_filter,
                                                   PyObject* pulse_filter_kwargs) {
  FilterArguments arguments;
  if (given(pulse_filter)) {
    auto filter = argument("pulse_filter", pulse_filter, pulse_filter_from_python);
    if (!filter) return python_error();
    // The guard is moved into the result, so shared use lasts until the caller drops the
    // FilterArguments.
    arguments.pulse_filter.emplace(std::move(*filter));
  }
  if (given(pulse_filter_kwargs)) {
    auto kwargs = argument("pulse_filter_kwargs", pulse_filter_kwargs, dict_from_python);
    if (!kwargs) return python_error();
    arguments.pulse_filter_kwargs = *kwargs;
  }
  return arguments;
}

PyResult<std::optional<vek::PulseFilterSettings>> resolve_filter_settings(
    const FilterArguments& arguments, std::optional<vek::PulseFilterSettings> fallback) {
  // Checking for both here, after resolve_filter_arguments, means a wrongly typed argument is
  // reported as its TypeError before this RuntimeError.
  if (arguments.pulse_filter && arguments.pulse_filter_kwargs != nullptr) {
    PyErr_SetString(PyExc_RuntimeError, kBothFilters);
    return python_error();
  }
  if (arguments.pulse_filter_kwargs != nullptr) {
    auto settings = settings_from_kwargs(arguments.pulse_filter_kwargs);
    if (!settings) return python_error();
    return std::optional(*settings);
  }
  if (arguments.pulse_filter) return std::optional(settings_of(arguments.pulse_filter->filter));
  return fallback;
}

}  // namespace vek::python
