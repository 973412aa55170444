#pragma once

#include <string>

#include "common/result.h"

namespace vek {

// The system takes a file name up to its first NUL byte, so a name holding
// one would silently open a different file: such names are refused.
inline Status check_file_name(const std::string& file_name) {
  if (file_name.find('\0') != std::string::npos) {
    return fail("File name contains a NUL byte");
  }
  return {};
}

}  // namespace vek
