#pragma once

#include <Python.h>

#include <cstddef>

namespace vek::python {

// PulseReader(file_name, pulse_filter=None, pulse_filter_kwargs=None): opens
// the file and builds everything the reader keeps; a failure leaves nothing
// open. `type` is the PulseReader class.
PyObject* reader_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames);

}  // namespace vek::python
