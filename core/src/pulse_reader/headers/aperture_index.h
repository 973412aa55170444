#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/result.h"
#include "pulse_reader/headers/block_layout.h"

namespace vek {

// The aperture index: apertures in index order, and the block offset of each
// aperture index. Offsets live in a dense table from the first to the last
// entry's aperture index, so a lookup is one subtraction and one load; an index
// whose range is far wider than its entry count keeps sorted entries instead,
// so that a small file cannot demand gigabytes.
class ApertureIndex {
 public:
  ApertureIndex() = default;

  std::span<const std::uint64_t> apertures() const { return apertures_; }

  // The block offset of `aperture`; absent apertures and offset 0 fail.
  Result<std::uint64_t> lookup_offset(std::uint64_t aperture) const;

  friend Result<ApertureIndex> build_aperture_index(std::span<const IndexEntry> entries);

 private:
  std::vector<std::uint64_t> apertures_;
  std::vector<std::uint64_t> offsets_;                       // dense form
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sparse_;  // sparse form
  std::uint64_t first_ = 0;
  bool dense_ = true;
};

// Entries are applied in order, so a repeated aperture keeps its last offset.
// Entries must ascend: the last may not be below the first, and none may lie
// outside the range of the first and the last.
Result<ApertureIndex> build_aperture_index(std::span<const IndexEntry> entries);

// Parses packed 12-byte entries.
std::vector<IndexEntry> parse_index_entries(std::span<const std::byte> bytes);

}  // namespace vek
