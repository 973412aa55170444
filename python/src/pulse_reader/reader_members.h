#pragma once

#include <Python.h>

namespace vek::python {

// close(): closes the file; a closed reader stays closed. Exclusive use.
PyObject* reader_close(PyObject* self, PyObject* unused);
// __enter__(): the reader itself, once shared use could be taken.
PyObject* reader_enter(PyObject* self, PyObject* unused);
// __exit__(_exc_type, _exc_value, _traceback): closes like close().
PyObject* reader_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Read-only properties, each in shared use for its own duration.
PyObject* reader_get_apertures(PyObject* self, void* closure);
PyObject* reader_get_metadata(PyObject* self, void* closure);
PyObject* reader_get_trimmed(PyObject* self, void* closure);

}  // namespace vek::python
