#pragma once

#include "pulse_reader/aperture_details.h"
#include "pulse_reader/py_ref.h"

namespace vek::python {

// pandas.DataFrame(columns) with a new `attrs` dict: the aperture's details
// first, then the reader's attribute dict. A null PyRef with the exception
// set on failure.
PyRef columns_to_dataframe(PyObject* pandas_module, PyObject* attribute_dict,
                           const ApertureDetails& details, PyObject* columns);

}  // namespace vek::python
