#pragma once

#include <string_view>

#include "pulse_reader/pulse_file_reader.h"
#include "pulse_reader/py_ref.h"
#include "pulse_reader/py_result.h"

namespace vek::python {

// The file-level attrs every table of the file carries ("source",
// "analysis_id", "frame_dur_s", "run_dur_f", "run_dur_s"), as a new dict;
// `file_name` is the name the file was opened by.
PyResult<PyRef> build_attribute_dict(std::string_view file_name, const vek::PulseFileReader& file);

}  // namespace vek::python
