#pragma once

#include <string>

#include "common/result.h"
#include "pulse_reader/pulse_file_reader.h"

namespace vek {

// Opens a pulse file as PulseFileReader::open does, but a file that is too
// short or not a pulse file at all says so: "not a pulse file" or
// "truncated: the file has N bytes, the index needs M" in place of the
// reader's low-level message.
Result<PulseFileReader> open_explained(const std::string& path);

}  // namespace vek
