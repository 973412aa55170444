#pragma once

#include <Python.h>

#include <optional>

#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/py_result.h"

namespace vek::python {

struct PulseFilterObject;

// Chooses the settings that apply: a keyword dict (parsed) over a PulseFilter
// over `fallback`; both given is a RuntimeError. Null or None means not given;
// an empty dict counts as given. The result may be "no settings".
PyResult<std::optional<vek::PulseFilterSettings>> resolve_filter_settings(
    const PulseFilterObject* pulse_filter, PyObject* pulse_filter_kwargs,
    std::optional<vek::PulseFilterSettings> fallback);

}  // namespace vek::python
