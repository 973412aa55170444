#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.h"

namespace vek {

inline constexpr std::size_t kHeaderBytes = 48;

// The fixed header at offset 0, every field exactly as stored so that writers
// can reproduce the reserved ones.
struct PulseFileHeader {
  std::array<std::byte, 4> magic{};
  std::array<std::byte, 4> reserved1{};
  std::uint64_t aperture_count = 0;
  std::uint32_t metadata_length = 0;
  std::uint8_t encoding_record_type = 0;
  std::uint8_t encoding_record_size = 0;
  std::uint16_t encoding_record_count = 0;
  std::array<std::byte, 4> reserved2{};
  std::uint32_t record_size = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t index_offset = 0;

  bool operator==(const PulseFileHeader&) const = default;
};

// Any 48 bytes parse; validate_header decides whether they form a pulse file.
PulseFileHeader parse_header(std::span<const std::byte, kHeaderBytes> bytes);

// The checks of a pulse file header, in their fixed order.
Status validate_header(const PulseFileHeader& header);

std::array<std::byte, kHeaderBytes> serialize_header(const PulseFileHeader& header);

}  // namespace vek
