#pragma once

#include <cstdint>

#include "pulse_reader/aperture_columns.h"
#include "pulse_reader/py_ref.h"

namespace vek::python {

// The pulses table's columns as a new dict whose arrays take over the buffers
// of `columns`: "index" first, then "aperture_index" (the requested aperture in
// every row) when `include_aperture_index`. A null PyRef with the Python
// exception set on failure.
PyRef pulses_to_columns(PulseColumns& columns, bool include_aperture_index,
                        std::uint64_t aperture_index);

}  // namespace vek::python
