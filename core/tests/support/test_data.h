#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vek::testing {

// The rows of a tab-separated file in the test data folder, split into fields.
std::vector<std::vector<std::string>> read_test_rows(const std::string& file_name);

// The bytes that `hex` spells; "-" stands for no bytes.
std::string from_hex(std::string_view hex);

}  // namespace vek::testing
