// Parses the input as metadata JSON; whatever parses must write back as
// compact JSON that parses to the same value and writes the same text.
// Independently, the first eight bytes taken as a double must survive the
// float form the writer uses.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace {

void check_round_trip(std::string_view text) {
  auto parsed = vek::parse_json(text);
  if (!parsed) {
    if (parsed.error().message().empty())
      vek::fuzz::invariant_failed("a parse failed without a message");
    return;
  }
  const std::string written = vek::write_json(*parsed);
  auto reparsed = vek::parse_json(written);
  if (!reparsed) {
    vek::fuzz::invariant_failed("written JSON does not parse: " + reparsed.error().message() +
                                "\n  text: " + written);
  }
  if (!(*reparsed == *parsed))
    vek::fuzz::invariant_failed("round trip changed the value: " + written);
  const std::string rewritten = vek::write_json(*reparsed);
  if (rewritten != written) {
    vek::fuzz::invariant_failed("round trip changed the text:\n  " + written + "\n  " + rewritten);
  }
}

void check_double_form(const std::uint8_t* bytes) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes, sizeof bits);
  const double value = std::bit_cast<double>(bits);
  if (!std::isfinite(value)) return;
  const std::string text = vek::format_json_double(value);
  auto parsed = vek::parse_json(text);
  const double* back = parsed ? parsed->get_if<double>() : nullptr;
  if (back == nullptr || std::bit_cast<std::uint64_t>(*back) != bits) {
    vek::fuzz::invariant_failed("the float form does not read back: " + text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_round_trip(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= sizeof(double)) check_double_form(data);
  return 0;
}
