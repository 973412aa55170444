#pragma once

#include <string_view>

#include "pulse_reader/py_ref.h"
#include "pulse_reader/py_result.h"
#include "pulse_reader/pulse_file_reader.h"

namespace vek::python {

// Builds the reader's attribute dict ("source", "analysis_id", "frame_dur_s",
// "run_dur_f", "run_dur_s"), which every table copies into its attrs.
PyResult<PyRef> build_attribute_dict(std::string_view file_name, const vek::PulseFileReader& file);

}  // namespace vek::python
