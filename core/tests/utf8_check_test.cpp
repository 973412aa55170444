#include "json/utf8_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_data.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

// One line of utf8.tsv: the bytes in hex and the expected description, or
// nothing when the bytes are valid.
struct Utf8Case {
  std::string hex;
  std::string error;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.hex; }

std::vector<Utf8Case> load_utf8_cases() {
  std::vector<Utf8Case> cases;
  for (auto& f : testing::read_test_rows("utf8.tsv")) {
    f.resize(2);
    cases.push_back({f[0], f[1] == "-" ? std::string() : f[1]});
  }
  return cases;
}

class Utf8Vector : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Vector, MatchesExpectedOutcome) {
  const Utf8Case& c = GetParam();
  const auto status = check_utf8(testing::from_hex(c.hex));
  if (c.error.empty()) {
    ASSERT_OK(status);
  } else {
    EXPECT_ERROR(status, c.error);
  }
}

// Several cases share their bytes, so the line number keeps names unique.
INSTANTIATE_TEST_SUITE_P(Vectors, Utf8Vector, ::testing::ValuesIn(load_utf8_cases()),
                         [](const auto& info) {
                           return "line" + std::to_string(info.index + 1) + "_" +
                                  (info.param.hex == "-" ? "empty" : info.param.hex.substr(0, 24));
                         });

// Long ASCII runs are skipped in blocks; a bad or cut sequence must be found
// at its exact index wherever it falls relative to a block.
TEST(Utf8Check, FindsFaultsAtEveryOffsetAfterAsciiRuns) {
  for (std::size_t offset = 0; offset < 40; ++offset) {
    SCOPED_TRACE(offset);
    const std::string ascii(offset, 'a');
    const std::string index = std::to_string(offset);
    EXPECT_ERROR(check_utf8(ascii + "\xff" + std::string(40, 'b')),
                 "invalid utf-8 sequence of 1 bytes from index " + index);
    EXPECT_ERROR(check_utf8(ascii + "\xe2\x82" + std::string(40, 'b')),
                 "invalid utf-8 sequence of 2 bytes from index " + index);
    EXPECT_ERROR(check_utf8(ascii + "\xf0\x9f\x98"),
                 "incomplete utf-8 byte sequence from index " + index);
    ASSERT_OK(check_utf8(ascii + "\xc3\xa9" + std::string(offset, 'c') + "\xf0\x9f\x98\x80"));
  }
}

}  // namespace
}  // namespace vek
