/*
 * Checks derive_pulses, which walks records in order while keeping a 32-bit frame position. Every
 * record adds its ipd_f gap; a pulse record starts where the gap ends and finishes dur_f frames
 * later. Each pulse's ipd_f is the distance from the previous pulse's end, or 0 for the first, and
 * seconds are frame counts divided by the frame rate. The fixture builds records directly through
 * chained helpers, so tests set every gap and value without encoding bytes. Wrapping positions and
 * division by zero are expected to wrap or give IEEE infinities and NaNs, not errors.
 */
#include "reference/pulse_derivation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vek {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Records are built directly, with `index` following their position.
class DerivePulsesTest : public ::testing::Test {
 public:
  // Appends a pulse record and returns the fixture, so a test reads as its sequence of records.
  DerivePulsesTest& pulse(std::uint16_t ipd_f, std::uint16_t dur_f) {
    return add(RecordType::kPulse, ipd_f, dur_f);
  }
  DerivePulsesTest& other(RecordType type, std::uint16_t ipd_f) { return add(type, ipd_f, 0); }
  // Each padding uses the largest gap, 0xFFFF, so count paddings advance the position by count *
  // 65535 frames.
  DerivePulsesTest& padding(std::size_t count = 1) {
    for (std::size_t i = 0; i < count; ++i) other(RecordType::kPadding, 0xFFFF);
    return *this;
  }

  // Public so a test can edit a record after adding it; this is the vector derive_pulses reads.
  std::vector<Record> records;

 private:
  DerivePulsesTest& add(RecordType type, std::uint16_t ipd_f, std::uint16_t dur_f) {
    Record& record = records.emplace_back();
    record.record_type = type;
    record.ipd_f = ipd_f;
    record.dur_f = dur_f;
    // The index is the record's own position, which tests compare with Pulse::index.
    record.index = records.size() - 1;
    return *this;
  }
};

TEST_F(DerivePulsesTest, CountsFramesAcrossNonPulseRecords) {
  pulse(10, 5).other(RecordType::kBackground, 3).pulse(2, 4);
  const std::vector<Pulse> pulses = derive_pulses(records, 100.0f);

  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_EQ(pulses[0].index, 0u);
  // The position reaches 10 after the first gap; the background record then adds 3, so the next
  // pulse starts at 15 + 3 + 2 = 20.
  EXPECT_EQ(pulses[0].start_f, 10u);
  EXPECT_EQ(pulses[0].end_f, 15u);
  EXPECT_EQ(pulses[0].dur_f, 5u);
  // The first pulse has no predecessor, so its gap is 0 rather than its 10 leading frames.
  EXPECT_EQ(pulses[0].ipd_f, 0u);
  EXPECT_EQ(pulses[0].dur_s, 0.05f);
  EXPECT_EQ(pulses[0].ipd_s, 0.0f);

  EXPECT_EQ(pulses[1].index, 2u);
  EXPECT_EQ(pulses[1].start_f, 20u);
  EXPECT_EQ(pulses[1].end_f, 24u);
  EXPECT_EQ(pulses[1].dur_f, 4u);
  // Gap from the previous end, 20 - 15 = 5, which includes the background record's 3 frames.
  EXPECT_EQ(pulses[1].ipd_f, 5u);
  EXPECT_EQ(pulses[1].dur_s, 0.04f);
  EXPECT_EQ(pulses[1].ipd_s, 0.05f);
}

TEST_F(DerivePulsesTest, EveryNonPulseKindAddsItsGap) {
  pulse(0, 1);
  for (RecordType type :
       {RecordType::kLongPulseUpdate, RecordType::kLongPulseDropped, RecordType::kStepUp,
        RecordType::kStepDown, RecordType::kBackground, RecordType::kUnknown}) {
    other(type, 1);
  }
  pulse(1, 1);
  const std::vector<Pulse> pulses = derive_pulses(records, 1.0f);

  ASSERT_EQ(pulses.size(), 2u);
  // The six other records sit at indices 1 to 6, so the second pulse has index 7.
  EXPECT_EQ(pulses[1].index, 7u);
  // The first pulse ends at 1; six gaps of 1 plus the pulse's own 1 give 8, and 8 - 1 = 7.
  EXPECT_EQ(pulses[1].start_f, 8u);
  EXPECT_EQ(pulses[1].ipd_f, 7u);
}

TEST_F(DerivePulsesTest, PaddingAddsItsFullGap) {
  pulse(10, 5).padding().pulse(2, 4);
  const std::vector<Pulse> pulses = derive_pulses(records, 100.0f);

  ASSERT_EQ(pulses.size(), 2u);
  // The padding's whole 65535 counts, the same as any other gap.
  EXPECT_EQ(pulses[1].start_f, 15u + 65535u + 2u);
  EXPECT_EQ(pulses[1].ipd_f, 65535u + 2u);
}

TEST_F(DerivePulsesTest, NoPulsesGiveAnEmptyList) {
  // Tested both with no records at all and with only non-pulse records.
  EXPECT_TRUE(derive_pulses(records, 100.0f).empty());
  padding().other(RecordType::kBackground, 4).other(RecordType::kUnknown, 4);
  EXPECT_TRUE(derive_pulses(records, 100.0f).empty());
}

TEST_F(DerivePulsesTest, MeasuresComeFromTheRightValues) {
  pulse(1, 1);
  Record& record = records.back();
  record.bin0_intensity = 6.0f;
  record.bin1_intensity = 3.0f;
  record.bin0_bg_mean = 7.0f;
  record.bin1_bg_mean = 1.5f;
  record.bin0_bg_std = 8.0f;
  record.bin1_bg_std = 2.0f;
  const std::vector<Pulse> pulses = derive_pulses(records, 100.0f);

  ASSERT_EQ(pulses.size(), 1u);
  const Pulse& p = pulses[0];
  // These values agree with snr as bin1_intensity / bin1_bg_std (3 / 2), binratio as bin0 over
  // bin1 intensity (6 / 3), and intensity_display as bin1 intensity plus bin1 background mean (3 +
  // 1.5).
  EXPECT_EQ(p.snr, 1.5f);
  EXPECT_EQ(p.intensity, 3.0f);
  EXPECT_EQ(p.bin0_intensity, 6.0f);
  EXPECT_EQ(p.intensity_display, 4.5f);
  EXPECT_EQ(p.binratio, 2.0f);
  // The plain background figures come from bin 1, while the bin0_ fields carry bin 0's.
  EXPECT_EQ(p.bg_mean, 1.5f);
  EXPECT_EQ(p.bg_std, 2.0f);
  EXPECT_EQ(p.bin0_bg_mean, 7.0f);
  EXPECT_EQ(p.bin0_bg_std, 8.0f);
}

TEST_F(DerivePulsesTest, DegenerateArithmeticIsNotAnError) {
  pulse(1, 3).pulse(2, 1);
  records[0].bin1_intensity = 3.0f;  // bin1_bg_std stays 0
  // With fps 0, every seconds value is a division by zero.
  const std::vector<Pulse> pulses = derive_pulses(records, 0.0f);

  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_EQ(pulses[0].dur_s, kInf);
  EXPECT_TRUE(std::isnan(pulses[0].ipd_s));  // 0 frames / 0 fps
  EXPECT_EQ(pulses[1].ipd_s, kInf);
  // The first pulse gives 3 / 0; the second, whose values were not set, gives 0 / 0.
  EXPECT_EQ(pulses[0].snr, kInf);
  EXPECT_TRUE(std::isnan(pulses[1].snr));
  EXPECT_TRUE(std::isnan(pulses[1].binratio));
}

// 65537 paddings span 2^32 - 1 frames, which brings a position back to just
// before where it was.
constexpr std::size_t kPaddingsToWrap = 65537;

TEST_F(DerivePulsesTest, EndWrapsPastTheLastFrame) {
  // After the paddings the position is 0xFFFF'FFFF; the first pulse starts there, adding 5 wraps
  // its end to 4, and the next pulse starts at 4 + 2 = 6.
  padding(kPaddingsToWrap).pulse(0, 5).pulse(2, 1);
  const std::vector<Pulse> pulses = derive_pulses(records, 1.0f);

  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_EQ(pulses[0].start_f, 0xFFFF'FFFFu);
  EXPECT_EQ(pulses[0].end_f, 4u);
  EXPECT_EQ(pulses[1].start_f, 6u);
  // The gap is measured from the wrapped end, so it stays 2 instead of a huge value.
  EXPECT_EQ(pulses[1].ipd_f, 2u);
}

TEST_F(DerivePulsesTest, WrappedGapIsConvertedAsUnsigned) {
  // The first pulse ends at 1, and the paddings add 2^32 - 1, wrapping the position to 0.
  pulse(0, 1).padding(kPaddingsToWrap).pulse(0, 1);
  const std::vector<Pulse> pulses = derive_pulses(records, 1.0f);

  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_EQ(pulses[1].start_f, 0u);
  // 0 - 1 wraps to 0xFFFF'FFFF as an unsigned count.
  EXPECT_EQ(pulses[1].ipd_f, 0xFFFF'FFFFu);
  // 4294967295 has no exact float and rounds to 2^32; a signed reading of the gap would have given
  // -1 instead.
  EXPECT_EQ(pulses[1].ipd_s, 4294967296.0f);
  // One pulse, then 65537 paddings, put this pulse at position 65538.
  EXPECT_EQ(pulses[1].index, kPaddingsToWrap + 1);
}

}  // namespace
}  // namespace vek
