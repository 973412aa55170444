/*
 * Converts the fixed-size block headers and index entries to and from their structs, each field
 * little-endian at a fixed byte offset, and produces the byte form of the index magic.
 */
#include "pulse_reader/headers/block_layout.h"

#include "common/byte_order.h"

namespace vek {

ApertureBlockHeader parse_block_header(std::span<const std::byte, kBlockHeaderBytes> bytes) {
  return ApertureBlockHeader{
      load_le<std::uint32_t>(bytes, 0),
      load_le<std::uint32_t>(bytes, 4),
      load_le<std::uint32_t>(bytes, 8),
      load_le<std::uint32_t>(bytes, 12),
  };
}

std::array<std::byte, kBlockHeaderBytes> serialize_block_header(const ApertureBlockHeader& header) {
  std::array<std::byte, kBlockHeaderBytes> bytes{};
  // Offsets here must match parse_block_header so that a header survives a round trip unchanged.
  store_le<std::uint32_t>(bytes, 0, header.aperture_x);
  store_le<std::uint32_t>(bytes, 4, header.aperture_y);
  store_le<std::uint32_t>(bytes, 8, header.aperture_index);
  store_le<std::uint32_t>(bytes, 12, header.record_count);
  return bytes;
}

IndexEntry parse_index_entry(std::span<const std::byte, kIndexEntryBytes> bytes) {
  // The 32-bit aperture index sits at byte 0 and the 64-bit offset at byte 4, with no padding
  // between them.
  return IndexEntry{load_le<std::uint32_t>(bytes, 0), load_le<std::uint64_t>(bytes, 4)};
}

std::array<std::byte, kIndexEntryBytes> serialize_index_entry(const IndexEntry& entry) {
  std::array<std::byte, kIndexEntryBytes> bytes{};
  store_le<std::uint32_t>(bytes, 0, entry.aperture_index);
  store_le<std::uint64_t>(bytes, 4, entry.offset);
  return bytes;
}

std::array<std::byte, kIndexMagicBytes> index_magic_bytes() {
  std::array<std::byte, kIndexMagicBytes> bytes{};
  store_le<std::uint64_t>(bytes, 0, kIndexMagic);
  return bytes;
}

}  // namespace vek
