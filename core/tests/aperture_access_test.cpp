/*
 * Checks the reference record and pulse readers against a small built file with an empty block and
 * a block of two pulses around a background record. It covers block details taken from the block
 * header, empty blocks, pulses with and without filter settings, and read failures that report an
 * error while the same reader keeps serving other apertures.
 */
#include "reference/aperture_access.h"

#include <gtest/gtest.h>

#include "reference/pulse_derivation.h"
#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::BuiltFile;
using testing::patch_le;
using testing::pulse_record;
using testing::PulseFileBuilder;
using testing::TempDir;
using testing::TestBlock;

class ApertureAccess : public ::testing::Test {
 protected:
  // Each TestBlock gives aperture, x, y and records: aperture 3 at (10, 20) holds nothing, and
  // aperture 5 at (11, 21) holds a pulse, a background record and another pulse.
  BuiltFile built_ = PulseFileBuilder()
                         .block(TestBlock{3, 10, 20, {}})
                         // The block header names aperture 99 although the index says 5.
                         .block(TestBlock{5,
                                          11,
                                          21,
                                          {pulse_record(10, 5, 1, 2, 3, 4, 5, 6),
                                           {3, 0, 0, 0, 7, 8, 9, 10},
                                           pulse_record(2, 4, 1, 8, 0, 0, 0, 2)}})
                         .build();
  TempDir dir_;

  // Byte 8 of a block header is where aperture_index is read from, as ReadsRecordsWithBlockDetails
  // shows by getting 99 back.
  void SetUp() override { patch_le<std::uint32_t>(built_.bytes, built_.block_offsets[1] + 8, 99); }

  // Each call writes the bytes to the same name in the temporary directory, so a test can open a
  // patched copy in place of the fixture's file.
  PulseFileReader open(const std::vector<std::byte>& bytes) {
    auto reader = PulseFileReader::open(dir_.write("p.bin", bytes));
    EXPECT_TRUE(reader.has_value()) << reader.error().message();
    return std::move(reader).value();
  }
};

TEST_F(ApertureAccess, ReadsRecordsWithBlockDetails) {
  const PulseFileReader reader = open(built_.bytes);
  auto result = read_aperture_records(reader, 5);
  ASSERT_OK(result);
  EXPECT_EQ(result->details.aperture_byteloc, built_.block_offsets[1]);
  EXPECT_EQ(result->details.aperture_x, 11u);
  EXPECT_EQ(result->details.aperture_y, 21u);
  EXPECT_EQ(result->details.aperture_index, 99u);
  EXPECT_EQ(result->details.record_count, 3u);
  ASSERT_EQ(result->records.size(), 3u);
  // Word 1 (duration) is zero and words 2 and 3 are zero, which classifies the record as
  // background.
  EXPECT_EQ(result->records[1].record_type, RecordType::kBackground);
  // A record's index is its position in the block, counting non-pulse records.
  EXPECT_EQ(result->records[2].index, 2u);
  EXPECT_EQ(result->records[2].bin1_intensity, 8.0f);
}

TEST_F(ApertureAccess, EmptyBlockGivesNoRecordsAndNoPulses) {
  const PulseFileReader reader = open(built_.bytes);
  auto records = read_aperture_records(reader, 3);
  ASSERT_OK(records);
  EXPECT_TRUE(records->records.empty());
  EXPECT_EQ(records->details.aperture_x, 10u);
  auto pulses = read_aperture_pulses(reader, 3, PulseFilterSettings{});
  ASSERT_OK(pulses);
  EXPECT_TRUE(pulses->pulses.empty());
  EXPECT_EQ(pulses->details.aperture_y, 20u);
}

TEST_F(ApertureAccess, PulsesWithoutSettingsAreTheDerivedPulses) {
  const PulseFileReader reader = open(built_.bytes);
  auto records = read_aperture_records(reader, 5);
  auto pulses = read_aperture_pulses(reader, 5, std::nullopt);
  ASSERT_OK(pulses);
  const auto expected = derive_pulses(records->records, reader.fps());
  ASSERT_EQ(pulses->pulses.size(), 2u);
  EXPECT_EQ(pulses->pulses[1].start_f, expected[1].start_f);
  // 10 + 5 from the first pulse, 3 from the background record, 2 from this pulse's own gap.
  EXPECT_EQ(pulses->pulses[1].start_f, 20u);
  // Position 2 in the block, because the background record at position 1 keeps its place in the
  // count.
  EXPECT_EQ(pulses->pulses[1].index, 2u);

  PulseFilterSettings settings;
  // The first pulse lasts 5 frames and the second 4, so a 5-frame minimum keeps only the first.
  settings.min_dur_f = 5;
  auto selected = read_aperture_pulses(reader, 5, settings);
  ASSERT_OK(selected);
  ASSERT_EQ(selected->pulses.size(), 1u);
  EXPECT_EQ(selected->pulses[0].index, 0u);
}

TEST_F(ApertureAccess, FailuresLeaveTheReaderUsable) {
  auto bytes = built_.bytes;
  // A record count beyond the file's end must fail before it sizes anything.
  patch_le<std::uint32_t>(bytes, built_.block_offsets[1] + 12, 0xFFFFFFFF);
  const PulseFileReader reader = open(bytes);
  // The same reader still reports a missing aperture and then reads another block, so a failed
  // read leaves nothing behind that spoils later calls.
  EXPECT_ERROR(read_aperture_records(reader, 5), "failed to fill whole buffer");
  EXPECT_ERROR(read_aperture_pulses(reader, 12, std::nullopt),
               "This file does not contain the provided aperture index: 12");
  ASSERT_OK(read_aperture_records(reader, 3));
}

TEST_F(ApertureAccess, BlockOffsetPastTheEndFails) {
  auto bytes = built_.bytes;
  // Points the offset stored 12 bytes into the index, which the read of aperture 3 follows, at 8
  // bytes before the file's end, too few to fill a block header.
  patch_le<std::uint64_t>(bytes, built_.index_offset + 8 + 4, bytes.size() - 8);
  const PulseFileReader reader = open(bytes);
  EXPECT_ERROR(read_aperture_records(reader, 3), "failed to fill whole buffer");
}

TEST_F(ApertureAccess, UnsortedPulsesFailOnlyUnderSettings) {
  // The first pulse starts at frame 0, which counts as out of order.
  const PulseFileReader reader =
      open(PulseFileBuilder().block(TestBlock{1, 0, 0, {pulse_record(0, 3)}}).build().bytes);
  // Without settings no order check runs, so the same block gives its pulses.
  ASSERT_OK(read_aperture_pulses(reader, 1, std::nullopt));
  EXPECT_ERROR(read_aperture_pulses(reader, 1, PulseFilterSettings{}),
               "The provided pulses aren't sorted!");
}

}  // namespace
}  // namespace vek
