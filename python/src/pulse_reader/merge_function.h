#pragma once

#include <Python.h>

#include "pulse_reader/py_ref.h"

namespace vek::python {

// The module-level function merge_pulse_files(file_names, new_file_name),
// bound to `module`; empty with a Python exception set on failure.
PyRef create_merge_function(PyObject* module);

}  // namespace vek::python
