/*
 * Holds the column readers of aperture_columns to the record-at-a-time reference readers. The file
 * has a large random mixed block, an empty block and a block whose first pulse starts at frame 0.
 * Every row must match bit for bit, NaN and infinities included: for records, derived pulses, each
 * filter setting alone and combined, errors, and decoding into caller-owned views at an offset.
 */
#include "pulse_reader/aperture_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "pulse_reader/block_reader.h"
#include "reference/aperture_access.h"
#include "support/mixed_records.h"
#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::mixed_records;
using testing::pulse_record;
using testing::PulseFileBuilder;
using testing::RawRecord;
using testing::TempDir;
using testing::TestBlock;

// Bitwise equality, so that NaN rows compare equal to themselves.
template <typename T>
bool same_bits(T a, T b) {
  // memcmp rather than ==, so NaN equals NaN and +0 and -0 count as different.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

class ApertureColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    PulseFileBuilder builder;
    builder.metadata(R"({"fps":29.97})").encoding(2, 0, 3, 17).encoding(5, 0, 0x1F, 65535);
    // A fixed seed gives the same records on every run, so a failing row can be reproduced.
    std::mt19937 random(1);
    builder.block(TestBlock{1, 2, 3, mixed_records(70000, random)});  // more than one read piece
    builder.block(TestBlock{2, 0, 0, {}});
    // The first pulse starts at frame 0, which the settings' order check rejects; without settings
    // the block gives two pulses.
    builder.block(TestBlock{3, 0, 0, {pulse_record(0, 4), pulse_record(3, 2)}});
    // PulseFileReader can only be made through open, so the fixture holds it in an optional filled
    // here.
    reader_.emplace(PulseFileReader::open(dir_.write("p.bin", builder.build().bytes)).value());
  }

  TempDir dir_;
  std::optional<PulseFileReader> reader_;
};

TEST_F(ApertureColumns, RecordColumnsMatchDecodedRecords) {
  // Includes the empty block 2 and the short block 3 along with the large one.
  for (std::uint64_t aperture : {1, 2, 3}) {
    auto records = read_aperture_records(*reader_, aperture);
    auto columns = read_aperture_record_columns(*reader_, aperture);
    ASSERT_OK(columns);
    const RecordColumns& c = columns->columns;
    ASSERT_EQ(c.ipd_f.size(), records->records.size());
    EXPECT_EQ(columns->details.aperture_byteloc, records->details.aperture_byteloc);
    // start_f is the running sum of every record's gap, wrapping as uint32, with no durations
    // added, unlike a pulse's start.
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < c.ipd_f.size(); ++i) {
      const Record& r = records->records[i];
      total += r.ipd_f;
      ASSERT_EQ(c.ipd_f.data()[i], r.ipd_f);
      ASSERT_EQ(c.dur_f.data()[i], r.dur_f);
      ASSERT_EQ(c.start_f.data()[i], total);
      ASSERT_EQ(c.record_type.data()[i], r.record_type);
      ASSERT_TRUE(same_bits(c.bin0_intensity.data()[i], r.bin0_intensity));
      ASSERT_TRUE(same_bits(c.bin1_intensity.data()[i], r.bin1_intensity));
      ASSERT_TRUE(same_bits(c.bin0_bg_mean.data()[i], r.bin0_bg_mean));
      ASSERT_TRUE(same_bits(c.bin1_bg_mean.data()[i], r.bin1_bg_mean));
      ASSERT_TRUE(same_bits(c.bin0_bg_std.data()[i], r.bin0_bg_std));
      ASSERT_TRUE(same_bits(c.bin1_bg_std.data()[i], r.bin1_bg_std));
      // Records without a long-pulse duration or event frame must hold exactly this quiet-NaN bit
      // pattern in the float64 columns.
      const double nan = std::bit_cast<double>(0x7FF8000000000000ULL);
      ASSERT_TRUE(same_bits(c.long_pulse_duration_f.data()[i],
                            r.long_pulse_duration_f ? double(*r.long_pulse_duration_f) : nan));
      ASSERT_TRUE(same_bits(c.event_f.data()[i], r.event_f ? double(*r.event_f) : nan));
    }
  }
}

// Integer columns must be equal and float columns bit-identical; a mismatch names its row.
void expect_same_pulses(const PulseColumns& c, const std::vector<Pulse>& pulses) {
  ASSERT_EQ(c.size(), pulses.size());
  for (std::size_t i = 0; i < pulses.size(); ++i) {
    const Pulse& p = pulses[i];
    ASSERT_EQ(c.index.data()[i], p.index);
    ASSERT_EQ(c.start_f.data()[i], p.start_f);
    ASSERT_EQ(c.end_f.data()[i], p.end_f);
    ASSERT_EQ(c.dur_f.data()[i], p.dur_f);
    ASSERT_EQ(c.ipd_f.data()[i], p.ipd_f);
    for (auto [column, value] : {std::pair{&c.dur_s, p.dur_s},
                                 {&c.ipd_s, p.ipd_s},
                                 {&c.snr, p.snr},
                                 {&c.intensity, p.intensity},
                                 {&c.bin0_intensity, p.bin0_intensity},
                                 {&c.intensity_display, p.intensity_display},
                                 {&c.binratio, p.binratio},
                                 {&c.bg_mean, p.bg_mean},
                                 {&c.bg_std, p.bg_std},
                                 {&c.bin0_bg_mean, p.bin0_bg_mean},
                                 {&c.bin0_bg_std, p.bin0_bg_std}}) {
      ASSERT_TRUE(same_bits(column->data()[i], value)) << "row " << i;
    }
  }
}

// Combines an SNR floor, a binratio ceiling, a 10 to 20 s mask and recalculated gaps, so several
// tests act on one block.
PulseFilterSettings selective() {
  PulseFilterSettings settings;
  settings.min_snr = 0.5f;
  settings.max_binratio = 4.0f;
  settings.mask_s = std::pair{10.0f, 20.0f};
  settings.recalc_ipd = true;
  return settings;
}

TEST_F(ApertureColumns, PulseColumnsMatchDerivedAndSelectedPulses) {
  for (const std::optional<PulseFilterSettings>& settings :
       {std::optional<PulseFilterSettings>{}, std::optional(selective())}) {
    // Block 3 is left out because settings make it fail the order check.
    for (std::uint64_t aperture : {1, 2}) {
      auto pulses = read_aperture_pulses(*reader_, aperture, settings);
      auto columns = read_aperture_pulse_columns(*reader_, aperture, settings);
      ASSERT_OK(pulses);
      ASSERT_OK(columns);
      expect_same_pulses(columns->columns, pulses->pulses);
    }
  }
}

// The middle value of a pulse field over `pulses`, NaNs left out: a
// threshold that splits them.
float middle(const std::vector<Pulse>& pulses, float Pulse::* field) {
  std::vector<float> values;
  for (const Pulse& p : pulses) {
    if (!std::isnan(p.*field)) values.push_back(p.*field);
  }
  // nth_element only places the middle element, which is enough for a threshold.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Each test alone and all of them together, with and without recalculated
// gaps, at thresholds that split the block's pulses.
TEST_F(ApertureColumns, EverySelectionMatchesThePulseByPulseOne) {
  const std::vector<Pulse> all = read_aperture_pulses(*reader_, 1, std::nullopt).value().pulses;
  // Enough pulses that each middle threshold leaves some on both sides.
  ASSERT_GT(all.size(), 10000u);
  const float fps = 29.97f;
  // The middle pulse's start in seconds at the file's 29.97 fps; start_m and end_m take minutes,
  // hence the division by 60.
  const float middle_s = static_cast<float>(all[all.size() / 2].start_f) / fps;
  // Cases 0 to 9 each set one test; case 10 sets them all at once.
  std::vector<PulseFilterSettings> cases(11);
  cases[0].min_dur_f = 10;
  cases[1].min_dur_s = middle(all, &Pulse::dur_s);
  cases[2].max_dur_s = middle(all, &Pulse::dur_s);
  cases[3].min_snr = middle(all, &Pulse::snr);
  cases[4].min_intensity = middle(all, &Pulse::intensity);
  cases[5].min_binratio = middle(all, &Pulse::binratio);
  cases[6].max_binratio = middle(all, &Pulse::binratio);
  cases[7].start_m = middle_s / 60.0f;
  cases[8].end_m = middle_s / 60.0f;
  cases[9].mask_s = std::pair{middle_s / 2, middle_s};
  // Positional, so the values follow PulseFilterSettings' declaration order; the maximum duration
  // is 0.9 × the median plus the median, which stays above the minimum so the window is not empty.
  // The recalc_ipd given here is replaced by the loop below.
  cases[10] = {10,
               cases[1].min_dur_s,
               0.9f * *cases[2].max_dur_s + *cases[1].min_dur_s,
               -1.0f,
               cases[4].min_intensity,
               0.0f,
               1e6f,
               0.0f,
               2 * middle_s / 60.0f,
               cases[9].mask_s,
               false};
  // Taken by value so that setting recalc_ipd does not change the stored cases.
  for (PulseFilterSettings settings : cases) {
    for (bool recalc : {false, true}) {
      settings.recalc_ipd = recalc;
      auto pulses = read_aperture_pulses(*reader_, 1, settings);
      auto columns = read_aperture_pulse_columns(*reader_, 1, settings);
      ASSERT_OK(pulses);
      ASSERT_OK(columns);
      // A case must drop some pulses and keep some, or the selection would not be exercised.
      ASSERT_GT(pulses->pulses.size(), 0u);
      ASSERT_LT(pulses->pulses.size(), all.size());
      expect_same_pulses(columns->columns, pulses->pulses);
    }
  }
}

TEST_F(ApertureColumns, FailuresMatchTheRecordPath) {
  // Block 3's frame-0 start fails here with the same message as the record path.
  EXPECT_ERROR(read_aperture_pulse_columns(*reader_, 3, PulseFilterSettings{}),
               "The provided pulses aren't sorted!");
  EXPECT_ERROR(read_aperture_record_columns(*reader_, 9),
               "This file does not contain the provided aperture index: 9");
  auto plain = read_aperture_pulse_columns(*reader_, 3, std::nullopt);
  ASSERT_OK(plain);
  // Without settings no order check runs, and both pulses come back.
  EXPECT_EQ(plain->columns.size(), 2u);
}

// Callers that own the memory (a table block, a whole-file column) decode into
// views at any offset and get the same rows as the allocating readers.
TEST_F(ApertureColumns, DecodingIntoViewsMatchesAllocatedColumns) {
  // record_count bounds the rows, since a block yields at most one pulse per record, so it sizes
  // every view.
  const ApertureDetails details = read_block_header(*reader_, 1).value();
  const auto expected = read_aperture_pulse_columns(*reader_, 1, PulseFilterSettings{}).value();
  // Starts each view 5 elements into its allocation, so decoding must not assume it writes at the
  // start of the memory.
  constexpr std::size_t kOffset = 5;
  std::vector<std::vector<std::byte>> memory;
  PulseColumns views;
  std::size_t field = 0;
  // for_each_column visits columns in kPulseFields order, so the running field index pairs each
  // buffer with its declared kind.
  views.for_each_column([&](auto& column) {
    using T = typename std::remove_reference_t<decltype(column)>::value_type;
    EXPECT_EQ(sizeof(T), kPulseFields[field].kind == ColumnKind::kU64 ? 8u : 4u)
        << kPulseFields[field].name;
    ++field;
    // Room for the offset plus every record, in bytes of the column's element type.
    memory.emplace_back((kOffset + details.record_count) * sizeof(T));
    column = ColumnBuffer<T>::view(reinterpret_cast<T*>(memory.back().data()) + kOffset,
                                   details.record_count);
  });
  EXPECT_EQ(field, kPulseFields.size());
  // Returns the number of rows written, which only the first rows of each view hold.
  const std::size_t rows =
      decode_pulse_columns(*reader_, details, PulseFilterSettings{}, views).value();
  ASSERT_EQ(rows, expected.columns.size());
  ASSERT_GT(rows, 0u);
  const PulseColumns& want = expected.columns;
  // Three columns of different types are compared over the written rows only.
  EXPECT_EQ(std::memcmp(views.snr.data(), want.snr.data(), rows * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(views.index.data(), want.index.data(), rows * sizeof(std::uint64_t)), 0);
  EXPECT_EQ(std::memcmp(views.ipd_s.data(), want.ipd_s.data(), rows * sizeof(float)), 0);

  // Left empty: only the element type of each record column is checked against kRecordFields, with
  // one byte for the record type.
  RecordColumns records;
  std::size_t record_field = 0;
  records.for_each_column([&](auto& column) {
    using T = typename std::remove_reference_t<decltype(column)>::value_type;
    const ColumnKind kind = kRecordFields[record_field++].kind;
    const std::size_t want_size = kind == ColumnKind::kU16          ? 2
                                  : kind == ColumnKind::kF64        ? 8
                                  : kind == ColumnKind::kRecordType ? 1
                                                                    : 4;
    EXPECT_EQ(sizeof(T), want_size);
  });
  EXPECT_EQ(record_field, kRecordFields.size());
}

}  // namespace
}  // namespace vek
