#pragma once

#include <cstdint>
#include <span>

#include "pulse_reader/py_ref.h"
#include "pulse_reader/records/pulse.h"

namespace vek::python {

// The pulses table's columns, "index" first, then "aperture_index" (the
// requested aperture in every row) when `include_aperture_index`; a null PyRef
// with the Python exception set on failure.
PyRef pulses_to_columns(std::span<const Pulse> pulses, bool include_aperture_index,
                        std::uint64_t aperture_index);

}  // namespace vek::python
