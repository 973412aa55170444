/*
 * Builds strerror's text for the number, then the number itself in decimal within parentheses.
 */
#include "common/os_error.h"

#include <cstring>
#include <string>

namespace vek {

Error os_error(int error_number) {
  std::string text = std::strerror(error_number);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ")";
  return Error(std::move(text));
}

}  // namespace vek
