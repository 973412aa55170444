#pragma once

#include <Python.h>

namespace vek::python {

// get_all_records(aperture_index): every record of one aperture as a DataFrame.
PyObject* reader_get_all_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);

// get_pulses(aperture_index, include_aperture_index=True, pulse_filter=None,
// pulse_filter_kwargs=None): the aperture's pulses, indexed by record position.
PyObject* reader_get_pulses(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames);

}  // namespace vek::python
