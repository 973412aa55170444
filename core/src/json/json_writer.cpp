/*
 * Turns a JsonValue tree into compact JSON text by visiting its variant. Each alternative has a
 * writer that appends to one shared output string, and arrays and objects recurse through
 * append_value. Strings are escaped in runs, and doubles go through format_json_double, which lays
 * out shortest round-trip digits as a plain decimal or in exponent form.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace vek {
namespace {

// Plain notation for decimal exponents in this range, exponent form outside.
constexpr int kMinPlainExponent = -5;
// With these bounds 1e-5 is written 0.00001 and 1e15 is written 1000000000000000.0, while 1e-6 and
// 1e16 take exponent form.
constexpr int kMaxPlainExponent = 15;

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // Twenty-four bytes hold the longest 64-bit value, which is twenty characters whether unsigned
  // or negative with its sign.
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only quote, backslash and bytes below 0x20 are escaped; bytes from 0x80 up pass through
    // unchanged, so UTF-8 text is kept as it is.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flush the unescaped run before this byte, then restart the run just after it.
    out.append(text.substr(run_start, i - run_start));
    run_start = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run_start));
  out.push_back('"');
}

void append_value(std::string& out, const JsonValue& value);

struct ValueWriter {
  std::string& out;

  void operator()(const JsonNull&) const { out.append("null"); }
  void operator()(bool b) const { out.append(b ? "true" : "false"); }
  void operator()(std::uint64_t u) const { append_integer(out, u); }
  void operator()(std::int64_t i) const { append_integer(out, i); }
  void operator()(double d) const { out.append(format_json_double(d)); }
  void operator()(const std::string& s) const { append_string(out, s); }
  void operator()(const JsonArray& items) const {
    out.push_back('[');
    bool first = true;
    for (const JsonValue& item : items) {
      if (!first) out.push_back(',');
      first = false;
      append_value(out, item);
    }
    out.push_back(']');
  }
  // Members come out in the map's ascending key order, so equal objects serialise to the same
  // text.
  void operator()(const JsonObject& members) const {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out.push_back(',');
      first = false;
      append_string(out, key);
      out.push_back(':');
      append_value(out, member);
    }
    out.push_back('}');
  }
};

void append_value(std::string& out, const JsonValue& value) {
  std::visit(ValueWriter{out}, value.storage());
}

}  // namespace

std::string write_json(const JsonValue& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string format_json_double(double value) {
  if (!std::isfinite(value)) return "null";
  // Zero keeps its sign and gets a fraction so that it still reads as a float.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits as d.ddde±x; only the layout is ours.
  char buffer[40];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e_pos = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e_pos);
  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  const std::string_view exponent_text = scientific.substr(e_pos + 1);
  int exponent = 0;
  // from_chars rejects a leading plus, so it is skipped; to_chars writes at least two exponent
  // digits, as in e+03.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  const auto digit_count = static_cast<int>(digits.size());
  // For 1234.5 the scientific form 1.2345e+03 gives digits 12345 and exponent 3; five digits
  // exceed four, so the point goes after 1234.
  if (exponent >= 0 && exponent <= kMaxPlainExponent) {
    // With too few digits, 1e+02 becomes 1 plus two zeros plus .0, which is 100.0.
    if (digit_count <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - digit_count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
  } else if (exponent < 0 && exponent >= kMinPlainExponent) {
    // 1.5e-03 becomes 0. followed by two zeros and then 15, giving 0.0015.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // Exponent form drops the plus and the leading zeros: 1.5e-06 becomes 1.5e-6 and 1e+16 becomes
    // 1e16.
    out.push_back(digits.front());
    if (digit_count > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    append_integer(out, exponent);
  }
  return out;
}

}  // namespace vek
