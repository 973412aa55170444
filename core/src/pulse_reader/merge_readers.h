#pragma once

#include <span>
#include <string>

#include "common/result.h"
#include "pulse_reader/pulse_file_reader.h"

namespace vek {

// Writes the inputs, taken as row bands of one sensor in the given order, into
// one new pulse file. Violated assumptions about the inputs end it with an
// internal failure (Error::is_internal()).
Status merge_readers(std::span<const PulseFileReader* const> readers,
                     const std::string& new_file_name);

}  // namespace vek
