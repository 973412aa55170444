#pragma once

#include <string_view>

#include "common/result.h"

namespace vek {

// Succeeds for valid UTF-8; otherwise the error describes the first bad
// sequence: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
Status check_utf8(std::string_view bytes);

}  // namespace vek
