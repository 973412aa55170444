#pragma once

#include <Python.h>

namespace vek::python {

// aperture_record_counts(path, threads) -> (apertures, record_counts): uint64
// arrays, apertures ascending; a block whose header cannot be read counts 0.
// Reads the index and the block headers only.
PyObject* native_aperture_record_counts(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames);

// describe(path, threads) -> dict of what the file's header, metadata, index
// and block headers say (see the package's describe()).
PyObject* native_describe(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames);

}  // namespace vek::python
