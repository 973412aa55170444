/*
 * Checks UTF-8 in one forward walk. ASCII runs are skipped, each lead byte fixes a sequence length
 * and the accepted range of its second byte, and later bytes need only be continuations. The first
 * fault ends the walk and is reported with the index where its sequence starts.
 */
#include "json/utf8_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vek {
namespace {

constexpr std::string_view kInvalidSequence = "invalid utf-8 sequence of ";
constexpr std::string_view kBytesFromIndex = " bytes from index ";
constexpr std::string_view kIncompleteSequence = "incomplete utf-8 byte sequence from index ";

// The top bit of each of eight bytes; any set bit means the word holds a non-ASCII byte.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

Error invalid_sequence(std::size_t accepted, std::size_t index) {
  std::string message(kInvalidSequence);
  message += std::to_string(accepted);
  message += kBytesFromIndex;
  message += std::to_string(index);
  return Error(std::move(message));
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The accepted range of the second byte after a lead byte; the narrowed
// ranges exclude overlong forms, surrogates and code points past U+10FFFF.
// Returns false when the lead byte cannot start a sequence.
bool second_byte_range(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  // C0 and C1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) return true;
  if (lead == 0xE0)
    low = 0xA0;
  else if (lead == 0xED)
    high = 0x9F;
  else if (lead == 0xF0)
    low = 0x90;
  else if (lead == 0xF4)
    high = 0x8F;
  // Stray continuation bytes 80 to BF and lead bytes F5 to FF are rejected.
  return lead >= 0xE0 && lead <= 0xF4;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

Status check_utf8(std::string_view bytes) {
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    if (data[i] < 0x80) {
      // Metadata is mostly ASCII: step over it sixteen bytes at a time.
      while (size - i >= 16) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, data + i + 8, 8);
        if (((a | b) & kHighBits) != 0) break;
        i += 16;
      }
      while (i < size && data[i] < 0x80) ++i;
      continue;
    }

    const std::size_t start = i;
    const unsigned char lead = data[i];
    unsigned char low = 0;
    unsigned char high = 0;
    if (!second_byte_range(lead, low, high)) return fail(invalid_sequence(1, start));
    const std::size_t length = sequence_length(lead);
    for (std::size_t k = 1; k < length; ++k) {
      if (start + k >= size) return fail(std::string(kIncompleteSequence) + std::to_string(start));
      const unsigned char byte = data[start + k];
      // For E0 80 80 the second byte falls below A0, so k is 1 and the error reads of 1 bytes from
      // the lead's index.
      const bool ok = k == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
      if (!ok) return fail(invalid_sequence(k, start));
    }
    i = start + length;
  }
  return {};
}

}  // namespace vek
