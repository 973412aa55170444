#pragma once

#include "pulse_reader/aperture_details.h"
#include "pulse_reader/py_ref.h"

namespace vek::python {

// A table's `attrs`: the aperture's details first, then the reader's
// attribute dict. A null PyRef with the exception set on failure.
PyRef frame_attrs(const ApertureDetails& details, PyObject* attribute_dict);

// pandas.DataFrame(columns) with `attrs`; then, when `index_column` is given,
// that column moved into the index by pandas' own pop and set_index. The way
// for a pandas that cannot take blocks. A null PyRef with the exception set
// on failure.
PyRef dict_frame(PyObject* pandas_module, PyObject* columns, PyObject* attrs,
                 const char* index_column);

}  // namespace vek::python
