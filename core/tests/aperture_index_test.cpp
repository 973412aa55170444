/*
 * Tests build_aperture_index, which turns (aperture, offset) entries into an index whose
 * lookup_offset returns an aperture's block offset or an error naming the aperture. The cases
 * cover exact hits, misses between and beyond the entries, an offset of 0 read as no block,
 * repeated apertures where the later offset wins, an empty list, entries out of order, and a
 * sparse range up to the top of 32 bits.
 */
#include "pulse_reader/headers/aperture_index.h"

#include <gtest/gtest.h>

#include "support/test_helpers.h"

namespace vek {
namespace {

// absent() appends the aperture in decimal to this prefix, so each miss is checked against its
// exact message.
constexpr const char* kAbsent = "This file does not contain the provided aperture index: ";

std::string absent(std::uint64_t a) { return kAbsent + std::to_string(a); }

TEST(ApertureIndex, LooksUpOnlyApertureWithABlock) {
  const std::vector<IndexEntry> entries = {{5, 500}, {7, 700}, {9, 900}};
  auto index = build_aperture_index(entries);
  ASSERT_OK(index);
  EXPECT_EQ(std::vector<std::uint64_t>(index->apertures().begin(), index->apertures().end()),
            (std::vector<std::uint64_t>{5, 7, 9}));
  EXPECT_EQ(index->lookup_offset(7).value(), 700u);
  EXPECT_EQ(index->lookup_offset(5).value(), 500u);
  EXPECT_EQ(index->lookup_offset(9).value(), 900u);
  // Misses below the first entry, between each pair, above the last, and at the largest 64-bit
  // value.
  for (std::uint64_t a : {0ull, 4ull, 6ull, 8ull, 10ull, ~0ull}) {
    EXPECT_ERROR(index->lookup_offset(a), absent(a));
  }
}

TEST(ApertureIndex, OffsetZeroMeansAbsentAndRepeatsKeepTheLast) {
  const std::vector<IndexEntry> entries = {{1, 0}, {2, 20}, {2, 22}, {3, 30}};
  auto index = build_aperture_index(entries);
  ASSERT_OK(index);
  // apertures() still lists all four entries, the repeat and the zero-offset one included, even
  // though lookup treats those differently.
  EXPECT_EQ(index->apertures().size(), 4u);
  EXPECT_ERROR(index->lookup_offset(1), absent(1));
  EXPECT_EQ(index->lookup_offset(2).value(), 22u);
}

TEST(ApertureIndex, EmptyIndexFindsNothing) {
  auto index = build_aperture_index({});
  ASSERT_OK(index);
  EXPECT_TRUE(index->apertures().empty());
  EXPECT_ERROR(index->lookup_offset(0), absent(0));
}

TEST(ApertureIndex, RejectsEntriesOutOfOrder) {
  const std::vector<IndexEntry> descending = {{9, 90}, {3, 30}};
  EXPECT_ERROR(build_aperture_index(descending),
               "Aperture index entries are not in ascending order at aperture index: 3");
  const std::vector<IndexEntry> outside = {{3, 30}, {12, 120}, {9, 90}};
  EXPECT_ERROR(build_aperture_index(outside),
               "Aperture index entries are not in ascending order at aperture index: 12");
}

TEST(ApertureIndex, WideSparseRangeNeedsNoHugeTable) {
  // Four billion slots would need 32 GiB as a dense table.
  const std::vector<IndexEntry> entries = {
      {0, 100}, {70000, 200}, {70000, 250}, {4'000'000'000u, 300}, {4'294'967'295u, 400}};
  auto index = build_aperture_index(entries);
  ASSERT_OK(index);
  EXPECT_EQ(index->lookup_offset(0).value(), 100u);
  // Of the two entries for 70000, the later offset, 250, wins, as with aperture 2 above.
  EXPECT_EQ(index->lookup_offset(70000).value(), 250u);
  EXPECT_EQ(index->lookup_offset(4'000'000'000u).value(), 300u);
  EXPECT_EQ(index->lookup_offset(4'294'967'295u).value(), 400u);
  EXPECT_ERROR(index->lookup_offset(1), absent(1));
  // 2^32 is one past the largest entry, so a lookup truncated to 32 bits would wrongly find
  // aperture 0.
  EXPECT_ERROR(index->lookup_offset(4'294'967'296u), absent(4'294'967'296u));
}

}  // namespace
}  // namespace vek
