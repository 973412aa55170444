#pragma once

#include <span>

#include "pulse_reader/py_ref.h"
#include "pulse_reader/records/record.h"

namespace vek::python {

// The all-records table's columns, in table order, as a new dict; a null
// PyRef with the Python exception set on failure.
PyRef records_to_columns(std::span<const Record> records);

}  // namespace vek::python
