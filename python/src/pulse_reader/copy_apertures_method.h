#pragma once

#include <Python.h>

namespace vek::python {

// copy_apertures_to_new_file(apertures, file_name, ignore_missing_apertures=False):
// writes the requested apertures of the open file into a new pulse file.
PyObject* reader_copy_apertures_to_new_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames);

}  // namespace vek::python
