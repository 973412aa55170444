#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vek {

inline constexpr std::size_t kEncodingRecordCount = 8;
inline constexpr std::size_t kEncodingRecordBytes = 4;

// How one word of every record is decoded: value = stored ÷ scale + bias.
struct EncodingRecord {
  float scale = 1.0f;
  float bias = 0.0f;
  std::uint8_t tag = 0;
  std::uint8_t scale_code = 0;

  bool operator==(const EncodingRecord&) const = default;
};

using EncodingRecords = std::array<EncodingRecord, kEncodingRecordCount>;

// Parses the 32 bytes that follow the header, in file order.
EncodingRecords parse_encoding_records(
    std::span<const std::byte, kEncodingRecordCount * kEncodingRecordBytes> bytes);

}  // namespace vek
