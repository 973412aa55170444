#pragma once

#include "common/result.h"

namespace vek {

// The system's description of `error_number` followed by " (os error N)".
Error os_error(int error_number);

// The message of an exact read that met the end of the file.
inline constexpr const char* kUnexpectedEof = "failed to fill whole buffer";

}  // namespace vek
