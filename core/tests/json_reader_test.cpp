/*
 * Tests parse_json against rows of json_parse.tsv and a few targeted cases. Each row becomes one
 * parameterised test: a failing input must produce the expected error text, and a successful one
 * must write back through write_json to the expected compact text with the expected kind of
 * top-level value. The other tests pin down repeated keys, where integers turn into doubles,
 * truncated documents and bytes that are not UTF-8.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_writer.h"
#include "support/test_data.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

// One line of json_parse.tsv: the input and either the fault description or
// the compact text written back with the kind of the top-level value.
struct ParseCase {
  std::string name;
  std::string input;
  bool ok = false;
  std::string expected;
  std::string kind;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// gtest names allow letters, digits and underscores only.
std::string test_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '@') {
      out += "_at_";
    } else {
      // The cast to unsigned char keeps a negative char from reaching isalnum, where it would be
      // undefined.
      out.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
  }
  return out;
}

std::vector<ParseCase> load_parse_cases() {
  std::vector<ParseCase> cases;
  for (auto& f : testing::read_test_rows("json_parse.tsv")) {
    // Pads short rows with empty strings so fields 3 and 4 can be read even when a row leaves them
    // out.
    f.resize(5);
    // Input and expected text are stored hex-encoded and decoded here; field 2 equal to "ok" marks
    // a row that must parse.
    cases.push_back({f[0], testing::from_hex(f[1]), f[2] == "ok", testing::from_hex(f[3]), f[4]});
  }
  return cases;
}

std::string kind_of(const JsonValue& value) {
  static constexpr std::string_view kKinds[] = {"null", "bool",   "u64",   "i64",
                                                "f64",  "string", "array", "object"};
  // The names must follow the order of the storage variant's alternatives, since the variant index
  // picks the name.
  return std::string(kKinds[value.storage().index()]);
}

class JsonParseVector : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParseVector, MatchesExpectedOutcome) {
  const ParseCase& c = GetParam();
  const auto parsed = parse_json(c.input);
  if (!c.ok) {
    EXPECT_ERROR(parsed, c.expected);
    return;
  }
  ASSERT_OK(parsed);
  EXPECT_EQ(write_json(*parsed), c.expected);
  EXPECT_EQ(kind_of(*parsed), c.kind);
}

INSTANTIATE_TEST_SUITE_P(Vectors, JsonParseVector, ::testing::ValuesIn(load_parse_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

TEST(JsonReader, RepeatedKeyReplacesWholeEarlierValue) {
  // The second "a" replaces the first object whole, so x and y disappear instead of merging with
  // z.
  const auto parsed = parse_json(R"({"a":{"x":1,"y":[2]},"b":0,"a":{"z":3}})");
  ASSERT_OK(parsed);
  EXPECT_EQ(*parsed, JsonValue(JsonObject{{"a", JsonObject{{"z", std::uint64_t{3}}}},
                                          {"b", std::uint64_t{0}}}));
}

TEST(JsonReader, NumberKindsAtTheIntegerBoundaries) {
  struct Case {
    std::string_view text;
    JsonValue expected;
  };
  // 2^64 - 1 is the largest u64 and one more becomes a double; the i64 minimum stays i64 and one
  // below becomes a double; 1e-400 underflows to 0.0 and -0.0 stays a double.
  const Case cases[] = {
      {"18446744073709551615", std::uint64_t{18446744073709551615ULL}},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775808", std::int64_t{-9223372036854775807LL - 1}},
      {"-9223372036854775809", -9223372036854775809.0},
      {"1e-400", 0.0},
      {"-0.0", -0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_json(c.text);
    ASSERT_OK(parsed);
    EXPECT_EQ(*parsed, c.expected);
    // Comparing the variant index as well means the kind must match, not only the value.
    EXPECT_EQ(parsed->storage().index(), c.expected.storage().index());
  }
}

// Cutting a document anywhere leaves an unfinished value; the reader must say
// so without reading past the end.
TEST(JsonReader, EveryStrictPrefixOfADocumentIsAnEofFault) {
  const std::string document =
      "{\"a\": [1, -2.5e-3, true, false, null], \"b\\u00e9\\ud83d\\ude00\": {\"c\": \"x\\ny\"}}";
  ASSERT_OK(parse_json(document));
  // Lengths 0 to size - 1 cut the text inside keys, numbers, literals, escapes and the surrogate
  // pair.
  for (std::size_t length = 0; length < document.size(); ++length) {
    const auto parsed = parse_json(std::string_view(document).substr(0, length));
    ASSERT_FALSE(parsed.has_value()) << length;
    EXPECT_TRUE(parsed.error().message().starts_with("EOF while parsing"))
        << length << ": " << parsed.error().message();
  }
}

TEST(JsonReader, BytesThatAreNotUtf8PassThroughStrings) {
  const auto parsed = parse_json("[\"\xff\xc0\x80\"]");
  ASSERT_OK(parsed);
  EXPECT_EQ(*parsed, JsonValue(JsonArray{std::string("\xff\xc0\x80")}));
}

}  // namespace
}  // namespace vek
