/*
 * Tests write_json and format_json_double. Doubles in json_float.tsv are given as 64-bit hex bit
 * patterns, parsed with from_chars in base 16 and turned into a double with bit_cast, so exact
 * values such as NaNs and signed zeros can be listed; the other tests cover string escaping, key
 * order, compact spacing, integer limits and non-finite values.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace vek {
namespace {

// One line of json_float.tsv: the double's bits and the text written for it.
struct FloatCase {
  std::string bits;
  std::string expected;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.bits << " -> " << c.expected; }

std::vector<FloatCase> load_float_cases() {
  std::vector<FloatCase> cases;
  for (auto& f : testing::read_test_rows("json_float.tsv")) {
    f.resize(2);
    cases.push_back({f[0], f[1]});
  }
  return cases;
}

class JsonFloatVector : public ::testing::TestWithParam<FloatCase> {};

TEST_P(JsonFloatVector, WritesExpectedText) {
  const FloatCase& c = GetParam();
  std::uint64_t bits = 0;
  const auto [ptr, ec] = std::from_chars(c.bits.data(), c.bits.data() + c.bits.size(), bits, 16);
  // The whole field must be hex; a partial parse would test a different bit pattern.
  ASSERT_TRUE(ec == std::errc() && ptr == c.bits.data() + c.bits.size()) << c.bits;
  EXPECT_EQ(format_json_double(std::bit_cast<double>(bits)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Vectors, JsonFloatVector, ::testing::ValuesIn(load_float_cases()),
                         [](const auto& info) { return "bits_" + info.param.bits; });

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL, which a plain literal passed to std::string would cut
  // off.
  const std::string text = "q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f nul\0 \xc3\xa9\xf0\x9f\x98\x80"s;
  EXPECT_EQ(write_json(JsonValue(text)),
            "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f nul\\u0000 "
            "\xc3\xa9\xf0\x9f\x98\x80\"");
}

TEST(JsonWriter, WritesCompactSortedAndKeepsNumberKinds) {
  const JsonValue value(JsonObject{
      {"\xc3\xa9", JsonArray{}},
      {"z", JsonObject{{"b", JsonNull{}}, {"a", true}}},
      {"A", JsonArray{std::numeric_limits<std::uint64_t>::max(),
                      std::numeric_limits<std::int64_t>::min(), 2.0, false, std::string("\n")}},
      {"", JsonObject{}},
  });
  // Keys sort bytewise: "", "A", "z", then 0xC3 0xA9 after all ASCII; 2.0 keeps its fraction,
  // marking it a double.
  EXPECT_EQ(write_json(value),
            "{\"\":{},\"A\":[18446744073709551615,-9223372036854775808,2.0,false,\"\\n\"],"
            "\"z\":{\"a\":true,\"b\":null},\"\xc3\xa9\":[]}");
}

TEST(JsonWriter, NonFiniteDoublesBecomeNullInsideDocuments) {
  const JsonValue value(JsonArray{std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(write_json(value), "[null,null]");
}

}  // namespace
}  // namespace vek
