#include "pulse_reader/headers/aperture_index.h"

#include <algorithm>

namespace vek {
namespace {

constexpr const char* kNotInFile = "This file does not contain the provided aperture index: ";
constexpr const char* kOutOfOrder = "Aperture index entries are not in ascending order at aperture index: ";

// A dense table is used while it costs no more than this many slots, or a
// few slots per entry for large indexes.
constexpr std::uint64_t kDenseSlotFloor = std::uint64_t{1} << 20;
constexpr std::uint64_t kDenseSlotsPerEntry = 4;

}  // namespace

Result<ApertureIndex> build_aperture_index(std::span<const IndexEntry> entries) {
  ApertureIndex index;
  if (entries.empty()) return index;
  const std::uint64_t first = entries.front().aperture_index;
  const std::uint64_t last = entries.back().aperture_index;
  if (last < first) return fail(Error::with(kOutOfOrder, last));
  for (const auto& entry : entries) {
    if (entry.aperture_index < first || entry.aperture_index > last) {
      return fail(Error::with(kOutOfOrder, entry.aperture_index));
    }
  }

  index.first_ = first;
  index.apertures_.reserve(entries.size());
  for (const auto& entry : entries) index.apertures_.push_back(entry.aperture_index);

  const std::uint64_t slots = last - first + 1;
  index.dense_ = slots <= std::max(kDenseSlotFloor, kDenseSlotsPerEntry * entries.size());
  if (index.dense_) {
    index.offsets_.assign(slots, 0);
    for (const auto& entry : entries) index.offsets_[entry.aperture_index - first] = entry.offset;
  } else {
    index.sparse_.reserve(entries.size());
    for (const auto& entry : entries) index.sparse_.emplace_back(entry.aperture_index, entry.offset);
    // Stable, so that among repeated apertures the last entry stays last.
    std::stable_sort(index.sparse_.begin(), index.sparse_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return index;
}

Result<std::uint64_t> ApertureIndex::lookup_offset(std::uint64_t aperture) const {
  std::uint64_t offset = 0;
  if (dense_) {
    if (aperture >= first_ && aperture - first_ < offsets_.size()) {
      offset = offsets_[aperture - first_];
    }
  } else {
    auto it = std::upper_bound(sparse_.begin(), sparse_.end(), aperture,
                               [](std::uint64_t a, const auto& entry) { return a < entry.first; });
    if (it != sparse_.begin() && std::prev(it)->first == aperture) offset = std::prev(it)->second;
  }
  if (offset == 0) return fail(Error::with(kNotInFile, aperture));
  return offset;
}

std::vector<IndexEntry> parse_index_entries(std::span<const std::byte> bytes) {
  std::vector<IndexEntry> entries;
  entries.reserve(bytes.size() / kIndexEntryBytes);
  for (std::size_t at = 0; at + kIndexEntryBytes <= bytes.size(); at += kIndexEntryBytes) {
    entries.push_back(parse_index_entry(bytes.subspan(at).first<kIndexEntryBytes>()));
  }
  return entries;
}

}  // namespace vek
