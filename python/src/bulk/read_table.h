#pragma once

#include <Python.h>

namespace vek::python {

// read_table(path, table, apertures, filter, columns, threads, skip_damaged)
// -> (blocks, index, record_type, failures, attrs)
//
// Reads the whole-file table ("pulses" or "records") of `apertures` (None:
// all) with the interpreter lock released. `columns` names the output
// columns in order; `blocks` is a list of (2-D array, positions in
// `columns`), one per element type; `record_type` is (uint8 codes,
// position) or None; `index` is the pulses' record positions (uint64) or
// each record's position in its block (int64); `failures` lists
// (aperture, message); `attrs` holds the file's table attributes.
PyObject* native_read_table(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames);

}  // namespace vek::python
