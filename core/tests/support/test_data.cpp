/*
 * Reads tab-separated rows from the folder named by VEK_TEST_DATA_DIR and turns hex fields into
 * byte strings.
 */
#include "support/test_data.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vek::testing {

std::vector<std::vector<std::string>> read_test_rows(const std::string& file_name) {
  const std::string path = std::string(VEK_TEST_DATA_DIR) + "/" + file_name;
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string>& fields = rows.emplace_back();
    std::istringstream stream(line);
    // A trailing tab adds no empty field, and an empty line gives an empty row.
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
  }
  return rows;
}

std::string from_hex(std::string_view hex) {
  if (hex == "-") return {};
  std::string bytes;
  // Two digits at a time: an odd last digit is ignored, and a non-hex pair makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

}  // namespace vek::testing
