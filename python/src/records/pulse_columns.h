#pragma once

#include <cstdint>
#include <optional>

#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/pulse_file_reader.h"
#include "pulse_reader/py_ref.h"

namespace vek::python {

// The (selected) pulses of `aperture` as a DataFrame indexed by record
// position ("index"), with "aperture_index" (the aperture in every row) when
// `include_aperture_index`, and its attrs; decoded without the interpreter
// lock. Failures of the file are raised with `failure_prefix`. A null PyRef
// with the exception set on failure.
PyRef pulses_frame(const PulseFileReader& file, std::uint64_t aperture,
                   const std::optional<PulseFilterSettings>& settings, bool include_aperture_index,
                   PyObject* pandas_module, PyObject* attribute_dict, const char* failure_prefix);

}  // namespace vek::python
