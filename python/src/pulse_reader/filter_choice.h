#pragma once

#include <Python.h>

#include <optional>

#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/py_result.h"
#include "pulse_reader/use_guard.h"

namespace vek::python {

struct PulseFilterObject;

// A PulseFilter argument, held in shared use while this value lives.
struct FilterArgument {
  const PulseFilterObject* filter;
  UseGuard use;
};

// The `pulse_filter` and `pulse_filter_kwargs` arguments of one call,
// converted; each is empty when it was not given.
struct FilterArguments {
  std::optional<FilterArgument> pulse_filter;
  PyObject* pulse_filter_kwargs = nullptr;  // a dict, borrowed from the call
};

// Converts the two filter arguments (null or None means not given), raising
// the argument TypeError of the first that is of the wrong type.
PyResult<FilterArguments> resolve_filter_arguments(PyObject* pulse_filter,
                                                   PyObject* pulse_filter_kwargs);

// Chooses the settings that apply: the keyword dict (parsed) over the
// PulseFilter over `fallback`; both given is a RuntimeError. An empty dict
// counts as given. The result may be "no settings".
PyResult<std::optional<vek::PulseFilterSettings>> resolve_filter_settings(
    const FilterArguments& arguments, std::optional<vek::PulseFilterSettings> fallback);

}  // namespace vek::python
