#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vek {

// Little-endian integers of the file format, assembled byte by byte so that the
// code does not depend on the host's byte order or on alignment. On a
// little-endian host that is one unaligned load, which the compiler does not
// always see through the loop.
template <typename T>
T load_le(std::span<const std::byte> bytes, std::size_t offset) {
  if constexpr (std::endian::native == std::endian::little) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
  } else {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
    }
    return value;
  }
}

template <typename T>
void store_le(std::span<std::byte> bytes, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
  }
}

}  // namespace vek
