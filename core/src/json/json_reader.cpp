/*
 * Parses one JSON text into a JsonValue by recursive descent, with one byte position and one
 * nesting depth shared by every step. parse_value picks a branch from the first non-whitespace
 * byte; arrays and objects call back into it for each element, and parse_document then allows only
 * whitespace after the top-level value. Each error is a fixed phrase plus the line and column of
 * the byte it names. An integer literal that fits 64 bits stays an integer, int64 when negative
 * and uint64 otherwise; every other number becomes a double, and a literal outside the double
 * range either gives a signed zero or fails.
 */
#include "json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace vek {
namespace {

constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Arrays and objects together; the bracket that would open level 128 fails.
constexpr int kMaxDepth = 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns -1 for a byte that is not a hex digit, which parse_hex4 reports as kInvalidEscape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes, e.g. 0xE9 as 0xC3 0xA9. Callers pass either a
// non-surrogate unit below 0x10000 or a combined pair, which is at most 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Where the digits of a number literal lie, for deciding which way a
// conversion left the double range.
struct NumberShape {
  // Offsets into the text; without a fraction both fraction bounds equal int_end, so the fraction
  // is empty.
  std::size_t int_begin = 0;
  std::size_t int_end = 0;
  std::size_t frac_begin = 0;
  std::size_t frac_end = 0;
  // The written decimal exponent, negative after e-, and zero when there is no exponent part.
  std::int64_t exponent = 0;
};

// Recursive descent over the bytes. Every fault position is "the last byte
// examined": faults found by peeking name the peeked byte, faults found after
// consuming name the last consumed byte (or the end of the input).
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<JsonValue> parse_document() {
    VEK_TRY_ASSIGN(JsonValue value, parse_value());
    skip_whitespace();
    // Any non-whitespace byte after the value fails, e.g. "1 2" fails at the 2.
    if (!at_end()) return fail_peek(kTrailingCharacters);
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_whitespace() {
    while (!at_end() && is_whitespace(text_[pos_])) ++pos_;
  }

  // `end` counts the bytes up to and including the byte the fault names.
  Error fault(std::string_view name, std::size_t end) const {
    const std::string_view seen = text_.substr(0, end);
    const std::size_t last_lf = seen.rfind('\n');
    const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    const auto line =
        1 + std::count(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    std::string message(name);
    message += " at line ";
    message += std::to_string(line);
    message += " column ";
    message += std::to_string(end - line_start);
    return Error(std::move(message));
  }

  // The fault names the byte at pos_ (not yet consumed), or the end.
  std::unexpected<Error> fail_peek(std::string_view name) const {
    return fail(fault(name, std::min(pos_ + 1, text_.size())));
  }

  // The fault names the last consumed byte.
  std::unexpected<Error> fail_here(std::string_view name) const { return fail(fault(name, pos_)); }

  Result<JsonValue> parse_value() {
    skip_whitespace();
    if (at_end()) return fail_peek(kEofValue);
    switch (text_[pos_]) {
      // After the first letter the rest is matched byte by byte: "nul" then the end fails as
      // kEofValue, and "nux" fails as kExpectedIdent at the x.
      case 'n':
        ++pos_;
        VEK_TRY(parse_ident("ull"));
        return JsonValue(JsonNull{});
      case 't':
        ++pos_;
        VEK_TRY(parse_ident("rue"));
        return JsonValue(true);
      case 'f':
        ++pos_;
        VEK_TRY(parse_ident("alse"));
        return JsonValue(false);
      case '"': {
        ++pos_;
        std::string text;
        VEK_TRY(parse_string(text));
        return JsonValue(std::move(text));
      }
      case '[':
        return parse_array();
      case '{':
        return parse_object();
      default:
        // Only '-' or a digit can start a number, so a leading '+' or '.' is kExpectedValue.
        if (text_[pos_] == '-' || is_digit(text_[pos_])) return parse_number();
        return fail_peek(kExpectedValue);
    }
  }

  Status parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) return fail_here(kEofValue);
      if (text_[pos_++] != expected) return fail_here(kExpectedIdent);
    }
    return {};
  }

  Status enter_container() {
    // Checked before the bracket is consumed, so fail_peek names that bracket. depth_ goes down
    // only when a container closes, since any failure ends the whole parse.
    if (depth_ == kMaxDepth) return fail_peek(kRecursionLimit);
    ++depth_;
    ++pos_;
    return {};
  }

  Result<JsonValue> parse_array() {
    VEK_TRY(enter_container());
    JsonArray items;
    // Only elements after the first need a comma. An empty array breaks on the first pass, and a
    // comma followed by ']' is a trailing comma rather than a missing value.
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return fail_peek(kEofList);
      if (text_[pos_] == ']') break;
      if (!first) {
        if (text_[pos_] != ',') return fail_peek(kExpectedListCommaOrEnd);
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail_peek(kEofValue);
        if (text_[pos_] == ']') return fail_peek(kTrailingComma);
      }
      VEK_TRY_ASSIGN(JsonValue item, parse_value());
      items.push_back(std::move(item));
    }
    // Consumes the closing bracket and leaves this nesting level.
    ++pos_;
    --depth_;
    return Result<JsonValue>(std::in_place, std::move(items));
  }

  Result<JsonValue> parse_object() {
    VEK_TRY(enter_container());
    JsonObject members;
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (at_end()) return fail_peek(kEofObject);
      if (text_[pos_] == '}') break;
      if (!first) {
        if (text_[pos_] != ',') return fail_peek(kExpectedObjectCommaOrEnd);
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail_peek(kEofValue);
        if (text_[pos_] == '}') return fail_peek(kTrailingComma);
      }
      // Keys go through parse_string like any string value, escapes included.
      if (text_[pos_] != '"') return fail_peek(kKeyMustBeString);
      ++pos_;
      std::string key;
      VEK_TRY(parse_string(key));
      skip_whitespace();
      if (at_end()) return fail_peek(kEofObject);
      if (text_[pos_] != ':') return fail_peek(kExpectedColon);
      ++pos_;
      VEK_TRY_ASSIGN(JsonValue value, parse_value());
      // A repeated key keeps the value of its last occurrence.
      members.insert_or_assign(std::move(key), std::move(value));
    }
    ++pos_;
    --depth_;
    return Result<JsonValue>(std::in_place, std::move(members));
  }

  // Appends the string body after an opening quote to `out`; consumes the
  // closing quote.
  Status parse_string(std::string& out) {
    // Unescaped bytes are appended in runs, from run_start up to the next quote, backslash or
    // control byte; bytes at or above 0x80 are copied as they are.
    std::size_t run_start = pos_;
    for (;;) {
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      // The input ended without a closing quote.
      if (at_end()) return fail_here(kEofString);
      out.append(text_.substr(run_start, pos_ - run_start));
      const char c = text_[pos_++];
      if (c == '"') return {};
      // The only other stop is a byte below 0x20, which must be escaped inside a string.
      if (c != '\\') return fail_here(kControlCharacter);
      VEK_TRY(parse_escape(out));
      run_start = pos_;
    }
  }

  Status parse_escape(std::string& out) {
    if (at_end()) return fail_here(kEofString);
    switch (text_[pos_++]) {
      case '"':
        out.push_back('"');
        return {};
      case '\\':
        out.push_back('\\');
        return {};
      case '/':
        out.push_back('/');
        return {};
      case 'b':
        out.push_back('\b');
        return {};
      case 'f':
        out.push_back('\f');
        return {};
      case 'n':
        out.push_back('\n');
        return {};
      case 'r':
        out.push_back('\r');
        return {};
      case 't':
        out.push_back('\t');
        return {};
      case 'u':
        return parse_unicode_escape(out);
      default:
        return fail_here(kInvalidEscape);
    }
  }

  // The four hex digits after `\u`.
  Result<std::uint32_t> parse_hex4() {
    // With fewer than four bytes left, the position jumps to the end, so the fault names the last
    // byte of the input.
    if (text_.size() - pos_ < 4) {
      pos_ = text_.size();
      return fail_here(kEofString);
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[pos_++]);
      if (digit < 0) return fail_here(kInvalidEscape);
      // Digits are taken most significant first, e.g. 00e9 gives 0xE9.
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  Status parse_unicode_escape(std::string& out) {
    VEK_TRY_ASSIGN(const std::uint32_t unit, parse_hex4());
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(out, unit);
      return {};
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return fail_here(kEofString);
      if (text_[pos_++] != expected) return fail_here(kUnexpectedEndOfHexEscape);
    }
    VEK_TRY_ASSIGN(const std::uint32_t trail, parse_hex4());
    // The second escape must be a trailing surrogate; a non-surrogate or another leading surrogate
    // fails.
    if (trail < 0xDC00 || trail > 0xDFFF) return fail_here(kLoneSurrogate);
    // E.g. units 0xD801 and 0xDC37 give 0x10000 + (1 << 10) + 0x37 = 0x10437.
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
    return {};
  }

  // Returns where the digits began and leaves pos_ just past the last one.
  std::size_t skip_digits() {
    const std::size_t begin = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    return begin;
  }

  Result<JsonValue> parse_number() {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    NumberShape shape;
    shape.int_begin = pos_;
    if (at_end()) return fail_here(kEofValue);
    const char lead = text_[pos_++];
    // A leading zero may not be followed by another digit: "01" fails at the 1, while "0" and
    // "0.5" pass.
    if (lead == '0') {
      if (!at_end() && is_digit(text_[pos_])) return fail_peek(kInvalidNumber);
    } else if (is_digit(lead)) {
      skip_digits();
    } else {
      // A sign with no digit after it, e.g. "-x", fails naming the byte after the sign.
      return fail_here(kInvalidNumber);
    }
    shape.int_end = pos_;
    shape.frac_begin = shape.frac_end = pos_;

    bool integral = true;
    if (!at_end() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (at_end()) return fail_here(kEofValue);
      // The point must be followed by a digit; "1.e5" fails at the e.
      if (!is_digit(text_[pos_])) return fail_peek(kInvalidNumber);
      shape.frac_begin = skip_digits();
      shape.frac_end = pos_;
    }
    // Taken before the exponent is read, since the exponent overflow below must know whether the
    // significand is zero.
    const bool zero_significand = !has_nonzero_digit(shape);

    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      bool exponent_negative = false;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        exponent_negative = text_[pos_] == '-';
        ++pos_;
      }
      if (at_end()) return fail_here(kEofValue);
      const char first_digit = text_[pos_++];
      if (!is_digit(first_digit)) return fail_here(kInvalidNumber);
      std::int32_t exponent = first_digit - '0';
      while (!at_end() && is_digit(text_[pos_])) {
        const int digit = text_[pos_++] - '0';
        // Tested before multiplying, so the exponent never passes 2^31 - 1: with 214748364 so far,
        // a digit of 7 still fits, but 8 takes this branch.
        if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
          // An exponent beyond 32 bits: infinite unless the value is zero or
          // the exponent negative, in which case the value is a signed zero.
          if (!exponent_negative && !zero_significand) return fail_here(kNumberOutOfRange);
          // The remaining exponent digits are consumed so that pos_ ends after the whole literal.
          skip_digits();
          return JsonValue(negative ? -0.0 : 0.0);
        }
        exponent = exponent * 10 + digit;
      }
      shape.exponent = exponent_negative ? -std::int64_t{exponent} : std::int64_t{exponent};
    }

    const std::string_view literal = text_.substr(start, pos_ - start);
    const char* const first = literal.data();
    const char* const last = first + literal.size();
    // E.g. "18446744073709551616" overflows uint64 and falls through to a double, as does a
    // negative literal below the int64 range.
    if (integral) {
      if (negative) {
        std::int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        // "-0" has no signed-integer form that keeps its sign.
        if (ec == std::errc() && ptr == last && value != 0) return JsonValue(value);
      } else {
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && ptr == last) return JsonValue(value);
      }
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // The conversion reports overflow and underflow alike; an underflow
      // rounds to zero, an overflow has no double.
      if (magnitude_at_least_one(shape)) return fail_here(kNumberOutOfRange);
      // E.g. "1e-400" ends up here as 0.0 and "-1e-400" as -0.0.
      return JsonValue(negative ? -0.0 : 0.0);
    }
    if (ec != std::errc() || ptr != last) return fail_here(kInvalidNumber);
    return JsonValue(value);
  }

  // True when any integer or fraction digit is not '0'. With "0.000" it is false, so
  // "0.000e99999999999" parses as zero instead of failing.
  bool has_nonzero_digit(const NumberShape& shape) const {
    const auto nonzero = [](char c) { return c != '0'; };
    const std::string_view int_digits =
        text_.substr(shape.int_begin, shape.int_end - shape.int_begin);
    const std::string_view frac_digits =
        text_.substr(shape.frac_begin, shape.frac_end - shape.frac_begin);
    return std::any_of(int_digits.begin(), int_digits.end(), nonzero) ||
           std::any_of(frac_digits.begin(), frac_digits.end(), nonzero);
  }

  // Whether the decimal value's leading digit sits at 10^0 or above.
  bool magnitude_at_least_one(const NumberShape& shape) const {
    std::int64_t lead_power = 0;
    // With a nonzero integer part, the lead power is its digit count minus one; otherwise it is
    // minus one minus the index of the first nonzero fraction digit. E.g. "1e400" gives 0 + 400
    // and fails, while "0.001e-400" gives -3 - 400 and rounds to zero.
    if (text_[shape.int_begin] != '0') {
      lead_power = static_cast<std::int64_t>(shape.int_end - shape.int_begin) - 1;
    } else {
      const std::string_view frac_digits =
          text_.substr(shape.frac_begin, shape.frac_end - shape.frac_begin);
      const std::size_t nonzero = frac_digits.find_first_not_of('0');
      if (nonzero == std::string_view::npos) return false;
      lead_power = -static_cast<std::int64_t>(nonzero) - 1;
    }
    return lead_power + shape.exponent >= 0;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// Each call uses a fresh Parser, so position and depth never carry over between texts.
Result<JsonValue> parse_json(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace vek
