#pragma once

#include <Python.h>

#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/py_result.h"
#include "pulse_reader/use_guard.h"

namespace vek::python {

// A PulseFilter: one settings record, fixed at construction.
struct PulseFilterObject {
  PyObject_HEAD vek::PulseFilterSettings settings;
  UseCounter use_state;
};

// Creates the PulseFilter class once (returns a borrowed reference to the
// class kept in static storage, or null with a Python exception set).
PyTypeObject* create_pulse_filter_type();

// Whether `object` is a PulseFilter (false before the class exists).
bool is_pulse_filter(PyObject* object);

// A copy of the filter's settings.
vek::PulseFilterSettings settings_of(const PulseFilterObject* filter);

}  // namespace vek::python
