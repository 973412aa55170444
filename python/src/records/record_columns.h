#pragma once

#include <cstdint>

#include "pulse_reader/pulse_file_reader.h"
#include "pulse_reader/py_ref.h"

namespace vek::python {

// The all-records table of `aperture` as a DataFrame with its attrs, decoded
// without the interpreter lock. Failures of the file are raised with
// `failure_prefix`. A null PyRef with the exception set on failure.
PyRef records_frame(const PulseFileReader& file, std::uint64_t aperture, PyObject* pandas_module,
                    PyObject* attribute_dict, const char* failure_prefix);

}  // namespace vek::python
