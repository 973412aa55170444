/*
 * Fixes the byte sizes of block headers, records, the index magic and index entries, and declares
 * the structs and conversions for block headers and index entries that the index builder and the
 * readers share.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vek {

inline constexpr std::size_t kBlockHeaderBytes = 16;
inline constexpr std::size_t kRecordBytes = 16;
inline constexpr std::size_t kIndexMagicBytes = 8;
// Four bytes of aperture index and eight of offset; add_packed and read_index step through packed
// entries by this size.
inline constexpr std::size_t kIndexEntryBytes = 12;
// "$INDX$\r\n" read as a little-endian integer.
inline constexpr std::uint64_t kIndexMagic = 0x0A0D2458444E4924ULL;

// The 16 bytes that open every aperture block.
struct ApertureBlockHeader {
  std::uint32_t aperture_x = 0;
  std::uint32_t aperture_y = 0;
  std::uint32_t aperture_index = 0;
  std::uint32_t record_count = 0;

  // 16 + 16 × record_count, which cannot overflow 64 bits.
  std::uint64_t block_bytes() const {
    return kBlockHeaderBytes + std::uint64_t{record_count} * kRecordBytes;
  }
  bool operator==(const ApertureBlockHeader&) const = default;
};

// One entry of the aperture index.
struct IndexEntry {
  // Only 32 bits on disk, while the index and the merge carry apertures as 64-bit values.
  std::uint32_t aperture_index = 0;
  std::uint64_t offset = 0;
  bool operator==(const IndexEntry&) const = default;
};

ApertureBlockHeader parse_block_header(std::span<const std::byte, kBlockHeaderBytes> bytes);
std::array<std::byte, kBlockHeaderBytes> serialize_block_header(const ApertureBlockHeader& header);

IndexEntry parse_index_entry(std::span<const std::byte, kIndexEntryBytes> bytes);
std::array<std::byte, kIndexEntryBytes> serialize_index_entry(const IndexEntry& entry);

std::array<std::byte, kIndexMagicBytes> index_magic_bytes();

}  // namespace vek
