/*
 * Maps each aperture index to its block offset. ApertureIndexBuilder::start chooses a dense slot
 * table or sorted pairs from the range and the expected count, add and add_packed feed entries,
 * and finish pads or sorts; build_aperture_index runs that sequence over a span. A dense index
 * keeps only offsets while entries arrive as first, first+1 and so on, and lists its apertures
 * explicitly once that run breaks. Lookups report an offset of 0 as absent.
 */
#include "pulse_reader/headers/aperture_index.h"

#include <algorithm>

#include "common/byte_order.h"

namespace vek {
namespace {

constexpr const char* kNotInFile = "This file does not contain the provided aperture index: ";
constexpr const char* kOutOfOrder =
    "Aperture index entries are not in ascending order at aperture index: ";

// A dense table is used while it costs no more than this many slots, or a
// few slots per entry for large indexes.
constexpr std::uint64_t kDenseSlotFloor = std::uint64_t{1} << 20;
constexpr std::uint64_t kDenseSlotsPerEntry = 4;

}  // namespace

Result<ApertureIndexBuilder> ApertureIndexBuilder::start(std::uint64_t first, std::uint64_t last,
                                                         std::uint64_t count) {
  if (last < first) return fail(Error::with(kOutOfOrder, last));
  ApertureIndexBuilder builder;
  ApertureIndex& index = builder.index_;
  index.first_ = first;
  builder.last_ = last;
  builder.slots_ = last - first + 1;
  builder.expected_ = count;
  // Example: 1,000 entries spanning 0 to 5,000,000 need 5,000,001 slots, more than max(2^20,
  // 4,000) = 1,048,576, so they go sparse; spanning 0 to 999,999 they stay dense.
  index.dense_ = builder.slots_ <= std::max(kDenseSlotFloor, kDenseSlotsPerEntry * count);
  if (index.dense_) {
    index.offsets_.reserve(builder.slots_);
  } else {
    // A sparse index is never consecutive, so the switch in append_irregular only runs on a dense
    // one, where resizing offsets_ to slots_ applies.
    index.consecutive_ = false;
    index.apertures_.reserve(count);
    index.sparse_.reserve(count);
  }
  return builder;
}

Status ApertureIndexBuilder::add(const IndexEntry& entry) {
  if (!append(entry.aperture_index, entry.offset)) {
    return fail(Error::with(kOutOfOrder, entry.aperture_index));
  }
  return {};
}

Status ApertureIndexBuilder::add_packed(std::span<const std::byte> bytes) {
  std::size_t at = 0;
  if (index_.consecutive_) {
    // The usual file lists every aperture from the first, in order: its run
    // of such entries goes in as a block. No entry may pass the last.
    auto& offsets = index_.offsets_;
    // room halts the run at last_, so the run never grows offsets_ past slots_.
    const std::size_t room = slots_ - index_.count_;
    const std::uint64_t next = index_.first_ + index_.count_;
    std::size_t run = 0;
    while (run < room && (run + 1) * kIndexEntryBytes <= bytes.size() &&
           load_le<std::uint32_t>(bytes, run * kIndexEntryBytes) == next + run) {
      ++run;
    }
    const std::size_t old = offsets.size();
    offsets.resize(old + run);
    for (std::size_t k = 0; k < run; ++k) {
      offsets[old + k] = load_le<std::uint64_t>(bytes, k * kIndexEntryBytes + 4);
    }
    index_.count_ += run;
    at = run * kIndexEntryBytes;
  }
  // The rest, from the entry that broke the run, goes through append; a trailing piece shorter
  // than an entry is never read.
  for (; at + kIndexEntryBytes <= bytes.size(); at += kIndexEntryBytes) {
    const auto aperture = load_le<std::uint32_t>(bytes, at);
    if (!append(aperture, load_le<std::uint64_t>(bytes, at + 4))) {
      return fail(Error::with(kOutOfOrder, aperture));
    }
  }
  return {};
}

// The usual entry, the one after the last, stays a few instructions.
inline bool ApertureIndexBuilder::append(std::uint64_t aperture, std::uint64_t offset) {
  // Only the range is checked: a repeat or a drop inside it is accepted and handled by
  // append_irregular, so in a dense index the later offset for a slot wins.
  if (aperture < index_.first_ || aperture > last_) return false;
  if (index_.consecutive_ && aperture - index_.first_ == index_.count_) {
    index_.offsets_.push_back(offset);
  } else {
    append_irregular(aperture, offset);
  }
  ++index_.count_;
  return true;
}

void ApertureIndexBuilder::append_irregular(std::uint64_t aperture, std::uint64_t offset) {
  if (index_.consecutive_) {
    // From here on the apertures are stored, the ones so far included, and
    // offsets are placed by aperture.
    index_.consecutive_ = false;
    index_.apertures_.reserve(expected_);
    for (std::size_t i = 0; i < index_.count_; ++i) index_.apertures_.push_back(index_.first_ + i);
    // Slots no entry fills stay 0, which lookup_offset refuses.
    index_.offsets_.resize(slots_, 0);
  }
  // Example: after 5 and 6, a second 6 finds count_ 2, not 1, so apertures_ becomes 5, 6, 6 while
  // offsets_[1] takes the new offset.
  index_.apertures_.push_back(aperture);
  if (index_.dense_) {
    index_.offsets_[aperture - index_.first_] = offset;
  } else {
    index_.sparse_.emplace_back(aperture, offset);
  }
}

ApertureIndex ApertureIndexBuilder::finish() && {
  if (index_.dense_) {
    // The table then covers every aperture up to last_, even when fewer entries came than the
    // range holds; the padded slots read as absent.
    index_.offsets_.resize(slots_, 0);
  } else {
    // Stable, so that among repeated apertures the last entry stays last.
    std::stable_sort(index_.sparse_.begin(), index_.sparse_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return std::move(index_);
}

Result<ApertureIndex> build_aperture_index(std::span<const IndexEntry> entries) {
  if (entries.empty()) return ApertureIndex{};
  VEK_TRY_ASSIGN(ApertureIndexBuilder builder,
                 ApertureIndexBuilder::start(entries.front().aperture_index,
                                             entries.back().aperture_index, entries.size()));
  for (const auto& entry : entries) VEK_TRY(builder.add(entry));
  return std::move(builder).finish();
}

std::span<const std::uint64_t> ApertureIndex::apertures() const {
  if (!consecutive_) return apertures_;
  // std::once_flag cannot be moved, so it lives behind listed_ to keep the index movable; racing
  // first calls still build the list once.
  std::call_once(listed_->once, [this] {
    listed_->apertures.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) listed_->apertures[i] = first_ + i;
  });
  return listed_->apertures;
}

Result<std::uint64_t> ApertureIndex::lookup_offset(std::uint64_t aperture) const {
  std::uint64_t offset = 0;
  if (dense_) {
    // Testing >= first_ first stops the subtraction from wrapping: with first_ 100, aperture 103
    // reads slot 3 and 99 fails.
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

}  // namespace vek
