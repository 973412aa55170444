#pragma once

#include <string>

#include "json/json_value.h"

namespace vek {

// Compact JSON: no whitespace, object members in ascending byte order of keys,
// number kinds kept.
std::string write_json(const JsonValue& value);

// The float form: shortest round-trip digits, always a fraction or exponent;
// NaN and infinities are written null.
std::string format_json_double(double value);

}  // namespace vek
