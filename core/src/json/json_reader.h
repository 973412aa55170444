#pragma once

#include <string_view>

#include "common/result.h"
#include "json/json_value.h"

namespace vek {

// Parses exactly one JSON value (whitespace around it allowed). A fault reads
// "<fault> at line L column C", lines from 1, columns in bytes.
Result<JsonValue> parse_json(std::string_view text);

}  // namespace vek
