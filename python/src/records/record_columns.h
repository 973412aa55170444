#pragma once

#include "pulse_reader/aperture_columns.h"
#include "pulse_reader/py_ref.h"

namespace vek::python {

// The all-records table's columns, in table order, as a new dict whose arrays
// take over the buffers of `columns`; a null PyRef with the Python exception
// set on failure.
PyRef records_to_columns(RecordColumns& columns);

}  // namespace vek::python
