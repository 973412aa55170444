#pragma once

#include <Python.h>

#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/py_result.h"

namespace vek::python {

// Parses a dict of filter keywords (or null: the default record). Unknown keys
// are ignored without looking at their values; the first failing value
// conversion raises its own exception unchanged.
PyResult<vek::PulseFilterSettings> settings_from_kwargs(PyObject* kwargs);

}  // namespace vek::python
