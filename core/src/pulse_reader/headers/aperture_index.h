#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
// so that a small file cannot demand gigabytes. The usual index, one aperture
// after the other, stores only its offsets while it is opened.
class ApertureIndex {
 public:
  ApertureIndex() = default;

  // An index of consecutive apertures lists them on the first call only, so
  // that opening a file does not pay for a list nobody asks for.
  std::span<const std::uint64_t> apertures() const;

  // The block offset of `aperture`; absent apertures and offset 0 fail.
  Result<std::uint64_t> lookup_offset(std::uint64_t aperture) const;

  friend class ApertureIndexBuilder;

 private:
  std::vector<std::uint64_t> apertures_;  // unless consecutive
  struct Listed {
    std::once_flag once;
    std::vector<std::uint64_t> apertures;
  };
  std::unique_ptr<Listed> listed_ = std::make_unique<Listed>();  // when consecutive
  std::vector<std::uint64_t> offsets_;                           // dense form
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sparse_;  // sparse form
  std::uint64_t first_ = 0;
  std::size_t count_ = 0;
  bool dense_ = true;
  // Entry i is aperture first_ + i, for every entry so far.
  bool consecutive_ = true;
};

// Builds an index from its entries fed in order, without keeping them, so that
// the index is built while it is read. Entries are applied in order, so a
// repeated aperture keeps its last offset. Entries must ascend: the last may
// not be below the first, and none may lie outside the range of the first and
// the last.
class ApertureIndexBuilder {
 public:
  // The first and the last entry's aperture indices, and how many entries
  // will be added; fails when the last is below the first.
  static Result<ApertureIndexBuilder> start(std::uint64_t first, std::uint64_t last,
                                            std::uint64_t count);

  Status add(const IndexEntry& entry);
  // Adds packed 12-byte entries; `bytes` holds whole entries.
  Status add_packed(std::span<const std::byte> bytes);

  ApertureIndex finish() &&;

 private:
  // False when `aperture` lies outside the range of the first and the last.
  bool append(std::uint64_t aperture, std::uint64_t offset);
  void append_irregular(std::uint64_t aperture, std::uint64_t offset);

  ApertureIndex index_;
  std::uint64_t last_ = 0;
  std::uint64_t slots_ = 0;
  std::uint64_t expected_ = 0;
};

// The whole index from its entries at once.
Result<ApertureIndex> build_aperture_index(std::span<const IndexEntry> entries);

}  // namespace vek
