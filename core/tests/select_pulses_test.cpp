/*
 * Tests select_pulses, the reference pulse filter, at 100 frames per second unless a case says
 * otherwise. Helpers build pulses whose measures pass ordinary thresholds, chains of them with
 * derived gaps, and settings that switch on exactly one filter, so each case changes one thing.
 * The suites check the sortedness rule, which rejects a whole list; the inclusive bound of each
 * filter on a single pulse; and list-wide behaviour: empty input, untouched pass-through when no
 * filter is set, and gap recomputation against the previous kept pulse.
 */
#include "reference/select_pulses.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_helpers.h"

namespace vek {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kNotSorted = "The provided pulses aren't sorted!";

// A pulse with neutral measures that pass any ordinary threshold.
Pulse frames(std::uint32_t start_f, std::uint32_t end_f, float fps = 100.0f) {
  Pulse pulse;
  pulse.index = start_f;
  pulse.start_f = start_f;
  pulse.end_f = end_f;
  pulse.dur_f = end_f - start_f;
  pulse.dur_s = static_cast<float>(pulse.dur_f) / fps;
  pulse.snr = 10.0f;
  pulse.intensity = 100.0f;
  pulse.bin0_intensity = 100.0f;
  pulse.intensity_display = 150.0f;
  pulse.binratio = 1.0f;
  pulse.bg_mean = 50.0f;
  pulse.bg_std = 10.0f;
  pulse.bin0_bg_mean = 40.0f;
  pulse.bin0_bg_std = 9.0f;
  return pulse;
}

// Takes the pulse by value and returns a copy with one field changed, so a case can be written
// inline from frames().
template <typename V>
Pulse with(Pulse pulse, V Pulse::* field, V value) {
  pulse.*field = value;
  return pulse;
}

// Pulses at the given frames, with gaps to the previous pulse as derived.
std::vector<Pulse> chain(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> spans,
                         float fps = 100.0f) {
  std::vector<Pulse> pulses;
  for (const auto& [start_f, end_f] : spans) {
    Pulse pulse = frames(start_f, end_f, fps);
    pulse.ipd_f = pulses.empty() ? 0 : start_f - pulses.back().end_f;
    pulse.ipd_s = static_cast<float>(pulse.ipd_f) / fps;
    pulses.push_back(pulse);
  }
  return pulses;
}

// Default settings with one optional field filled; T(value) converts the argument to the field's
// type, so only(&S::min_dur_f, 5) works with a plain int.
template <typename T, typename V>
PulseFilterSettings only(std::optional<T> PulseFilterSettings::* field, V value) {
  PulseFilterSettings settings;
  settings.*field = T(value);
  return settings;
}

// The mask is given in seconds; at 100 fps mask(1, 2) spans frames 100 to 200.
PulseFilterSettings mask(float start_s, float end_s) {
  return only(&PulseFilterSettings::mask_s, std::pair{start_s, end_s});
}

// Bit patterns make NaN equal to itself, which == on floats never does.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Field-by-field equality, with floats compared by their bits so that NaN
// fields count as kept unchanged.
void expect_same_pulse(const Pulse& actual, const Pulse& expected) {
  EXPECT_EQ(actual.index, expected.index);
  EXPECT_EQ(actual.start_f, expected.start_f);
  EXPECT_EQ(actual.end_f, expected.end_f);
  EXPECT_EQ(actual.dur_f, expected.dur_f);
  EXPECT_EQ(bits(actual.dur_s), bits(expected.dur_s));
  EXPECT_EQ(actual.ipd_f, expected.ipd_f);
  EXPECT_EQ(bits(actual.ipd_s), bits(expected.ipd_s));
  EXPECT_EQ(bits(actual.snr), bits(expected.snr));
  EXPECT_EQ(bits(actual.intensity), bits(expected.intensity));
  EXPECT_EQ(bits(actual.bin0_intensity), bits(expected.bin0_intensity));
  EXPECT_EQ(bits(actual.intensity_display), bits(expected.intensity_display));
  EXPECT_EQ(bits(actual.binratio), bits(expected.binratio));
  EXPECT_EQ(bits(actual.bg_mean), bits(expected.bg_mean));
  EXPECT_EQ(bits(actual.bg_std), bits(expected.bg_std));
  EXPECT_EQ(bits(actual.bin0_bg_mean), bits(expected.bin0_bg_mean));
  EXPECT_EQ(bits(actual.bin0_bg_std), bits(expected.bin0_bg_std));
}

// --- order check ----------------------------------------------------------

struct OrderCase {
  std::string name;
  std::vector<Pulse> pulses;
  PulseFilterSettings settings;
  bool sorted;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OrderCheckTest : public ::testing::TestWithParam<OrderCase> {};

// An unsorted list must fail with exactly kNotSorted, not just with some error.
TEST_P(OrderCheckTest, RejectsOverlapOrTouch) {
  const OrderCase& c = GetParam();
  const auto result = select_pulses(c.pulses, c.settings, 100.0f);
  if (c.sorted) {
    ASSERT_OK(result);
  } else {
    EXPECT_ERROR(result, kNotSorted);
  }
}

// 1000 frames is longer than any pulse in these cases, so every pulse is dropped and the cases
// show the order check still runs on the input; 5 frames keeps only pulses at least that long.
const PulseFilterSettings kDropAll = only(&PulseFilterSettings::min_dur_f, 1000);
const PulseFilterSettings kMinDur5 = only(&PulseFilterSettings::min_dur_f, 5);

// Taken together the cases expect each start to lie strictly after the previous pulse's end,
// dropped or not, and the first start to lie after frame 0: touching ({10, 15}, {15, 20}) and a
// start at frame 0 both fail, while {1, 2} passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderCheckTest,
    ::testing::Values(
        OrderCase{"Ordered", chain({{1, 5}, {6, 10}}), {}, true},
        OrderCase{"StartOnPreviousEnd", chain({{10, 15}, {15, 20}}), {}, false},
        OrderCase{"StartOnPreviousEndWhenBothDropped", chain({{10, 15}, {15, 20}}), kDropAll,
                  false},
        OrderCase{"StartBeforePreviousEnd", chain({{10, 15}, {12, 20}}), {}, false},
        OrderCase{"LaterPulseOutOfOrder", chain({{10, 15}, {20, 25}, {25, 30}}), {}, false},
        // The dropped middle pulse still sets the end the next start must pass.
        OrderCase{"DroppedPulseStillCounts", chain({{10, 15}, {20, 22}, {21, 30}}), kMinDur5,
                  false},
        OrderCase{"FirstPulseAtFrameZero", chain({{0, 5}, {6, 10}}), {}, false},
        OrderCase{"FirstPulseAtFrameZeroWhenDropped", chain({{0, 5}}), kDropAll, false},
        OrderCase{"FirstPulseAtFrameOne", chain({{1, 2}}), kDropAll, true}),
    [](const auto& info) { return info.param.name; });

// --- one test at a time ---------------------------------------------------

struct TestCase {
  std::string name;
  PulseFilterSettings settings;
  Pulse pulse;
  bool kept;
  // The no-fps cases set 0 both here and in frames(), so the pulse and the call agree.
  float fps = 100.0f;
};

void PrintTo(const TestCase& c, std::ostream* os) { *os << c.name; }

class SingleTestTest : public ::testing::TestWithParam<TestCase> {};

// Every pulse here starts after frame 0 and has no neighbour, so the call must succeed and only
// the filter decides between one result and none.
TEST_P(SingleTestTest, KeepsOrDrops) {
  const TestCase& c = GetParam();
  const std::vector<Pulse> input = {c.pulse};
  const auto result = select_pulses(input, c.settings, c.fps);
  ASSERT_OK(result);
  EXPECT_EQ(result->size(), c.kept ? 1u : 0u);
}

using S = PulseFilterSettings;

// Every minimum and maximum keeps a value equal to its bound. Minutes count from frames: start_m
// 1.0 at 100 fps is frame 6000, so a start at 6000 stays and 5999 goes. mask(1, 2) drops any pulse
// sharing a frame with 100..200, and a reversed mask (10, 5) acts as 500..1000. MinDurSBelow
// lowers only dur_s, so min_dur_s reads that field, not dur_f. NaN fails just the comparisons it
// enters; with fps 0 a pulse's times are infinite, so it passes start_m and lies after any mask
// but fails end_m and max_dur_s.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, SingleTestTest,
    ::testing::Values(
        TestCase{"MinDurFEqual", only(&S::min_dur_f, 5), frames(10, 15), true},
        TestCase{"MinDurFBelow", only(&S::min_dur_f, 5), frames(10, 14), false},
        TestCase{"MinDurSEqual", only(&S::min_dur_s, 0.05f), frames(10, 15), true},
        TestCase{"MinDurSBelow", only(&S::min_dur_s, 0.05f),
                 with(frames(10, 15), &Pulse::dur_s, std::nextafter(0.05f, 0.0f)), false},
        TestCase{"MaxDurSEqual", only(&S::max_dur_s, 0.05f), frames(10, 15), true},
        TestCase{"MaxDurSAbove", only(&S::max_dur_s, 0.05f), frames(10, 16), false},
        TestCase{"MinSnrEqual", only(&S::min_snr, 3.0f), with(frames(10, 15), &Pulse::snr, 3.0f),
                 true},
        TestCase{"MinSnrBelow", only(&S::min_snr, 3.0f),
                 with(frames(10, 15), &Pulse::snr, std::nextafter(3.0f, 0.0f)), false},
        TestCase{"MinIntensityEqual", only(&S::min_intensity, 100.0f), frames(10, 15), true},
        TestCase{"MinIntensityBelow", only(&S::min_intensity, 100.5f), frames(10, 15), false},
        TestCase{"MinBinratioEqual", only(&S::min_binratio, 1.0f), frames(10, 15), true},
        TestCase{"MinBinratioBelow", only(&S::min_binratio, 1.5f), frames(10, 15), false},
        TestCase{"MaxBinratioEqual", only(&S::max_binratio, 1.0f), frames(10, 15), true},
        TestCase{"MaxBinratioAbove", only(&S::max_binratio, 0.5f), frames(10, 15), false},
        TestCase{"StartMEqual", only(&S::start_m, 1.0f), frames(6000, 6010), true},
        TestCase{"StartMBefore", only(&S::start_m, 1.0f), frames(5999, 6010), false},
        TestCase{"EndMEqual", only(&S::end_m, 1.0f), frames(5990, 6000), true},
        TestCase{"EndMAfter", only(&S::end_m, 1.0f), frames(5990, 6001), false},
        // Minutes divide by the float product 60 × fps; dividing by fps and
        // then by 60, or in double, lands on the other side of these bounds.
        TestCase{"StartMDividesByFramesPerMinute", only(&S::start_m, 3.0f / 6000.0f), frames(3, 4),
                 true},
        TestCase{"EndMDividesByFramesPerMinute", only(&S::end_m, 15.0f / 6000.0f), frames(3, 15),
                 true},
        TestCase{"StartMInFloat", only(&S::start_m, 35.0f / (60.0f * 29.97f)),
                 frames(35, 40, 29.97f), true, 29.97f},
        TestCase{"MaskEndsBefore", mask(1.0f, 2.0f), frames(50, 99), true},
        TestCase{"MaskStartsAfter", mask(1.0f, 2.0f), frames(201, 210), true},
        TestCase{"MaskTouchesStart", mask(1.0f, 2.0f), frames(100, 120), false},
        TestCase{"MaskOverlaps", mask(1.0f, 2.0f), frames(150, 250), false},
        TestCase{"MaskStartsAtEnd", mask(1.0f, 2.0f), frames(200, 210), false},
        TestCase{"MaskCovers", mask(1.0f, 2.0f), frames(50, 250), false},
        TestCase{"ReversedMaskSpanned", mask(10.0f, 5.0f), frames(400, 1100), false},
        TestCase{"ReversedMaskTouchedBothEnds", mask(10.0f, 5.0f), frames(500, 1000), false},
        TestCase{"ReversedMaskEndsBefore", mask(10.0f, 5.0f), frames(400, 999), true},
        TestCase{"ReversedMaskStartsAfter", mask(10.0f, 5.0f), frames(501, 1100), true},
        TestCase{"NaNSnrDroppedByMinSnr", only(&S::min_snr, 0.0f),
                 with(frames(10, 15), &Pulse::snr, kNaN), false},
        TestCase{"NaNSnrKeptByOtherTests", only(&S::min_intensity, 0.0f),
                 with(frames(10, 15), &Pulse::snr, kNaN), true},
        TestCase{"NaNBinratioDroppedByMax", only(&S::max_binratio, kInf),
                 with(frames(10, 15), &Pulse::binratio, kNaN), false},
        TestCase{"NaNSettingDrops", only(&S::max_dur_s, kNaN), frames(10, 15), false},
        TestCase{"NaNMaskDrops", mask(kNaN, kNaN), frames(10, 15), false},
        TestCase{"NoFpsStartIsInfinite", only(&S::start_m, 1e30f), frames(10, 15, 0.0f), true,
                 0.0f},
        TestCase{"NoFpsEndIsInfinite", only(&S::end_m, 1e30f), frames(10, 15, 0.0f), false, 0.0f},
        TestCase{"NoFpsAfterAnyMask", mask(1.0f, 2.0f), frames(10, 15, 0.0f), true, 0.0f},
        TestCase{"NoFpsDurationIsInfinite", only(&S::max_dur_s, 1e30f), frames(10, 15, 0.0f), false,
                 0.0f}),
    [](const auto& info) { return info.param.name; });

// --- whole lists ----------------------------------------------------------

TEST(SelectPulsesTest, EmptyListIsNoError) {
  // Several filters plus recalc_ipd at once, to show that an empty list succeeds however the
  // settings are set.
  PulseFilterSettings everything = mask(1.0f, 2.0f);
  everything.min_dur_f = 1;
  everything.min_snr = 1.0f;
  everything.recalc_ipd = true;
  for (const PulseFilterSettings& settings : {PulseFilterSettings{}, everything}) {
    const auto result = select_pulses({}, settings, 100.0f);
    ASSERT_OK(result);
    EXPECT_TRUE(result->empty());
  }
}

TEST(SelectPulsesTest, EmptySettingsKeepEveryPulseUnchanged) {
  // Edge values: a zero-length pulse {9, 9}, frames past 16 bits, and an end at the largest 32-bit
  // frame, whose dur_f is 4294897294. With no filter set, each must come back bit for bit, NaN and
  // -inf measures and an index above the 32-bit range included.
  std::vector<Pulse> input = chain({{3, 5}, {9, 9}, {20, 70000}, {70001, 0xFFFF'FFFF}});
  input[0].snr = kNaN;
  input[1].binratio = -kInf;
  input[2].index = 1'000'000'000'000ULL;
  input[3].ipd_s = kNaN;  // not recomputed without recalc_ipd
  const auto result = select_pulses(input, {}, 100.0f);
  ASSERT_OK(result);
  ASSERT_EQ(result->size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same_pulse((*result)[i], input[i]);
  }
}

class RecalcIpdTest : public ::testing::Test {
 protected:
  // Durations 2, 5, 4 and 10; gaps 0, 6, 5 and 6. At least 5 frames keeps
  // the second and the fourth.
  std::vector<Pulse> input = chain({{2, 4}, {10, 15}, {20, 24}, {30, 40}});
};

TEST_F(RecalcIpdTest, GapsMeasureToThePreviousKeptPulse) {
  PulseFilterSettings settings = kMinDur5;
  settings.recalc_ipd = true;
  const auto result = select_pulses(input, settings, 100.0f);
  ASSERT_OK(result);
  ASSERT_EQ(result->size(), 2u);
  Pulse second = input[1];
  second.ipd_f = 0;
  second.ipd_s = 0.0f;
  expect_same_pulse((*result)[0], second);
  Pulse fourth = input[3];
  fourth.ipd_f = 15;
  fourth.ipd_s = 0.15f;
  expect_same_pulse((*result)[1], fourth);
}

// Without recalc_ipd the fourth pulse keeps 30 - 24 = 6, a gap to a pulse that is no longer in the
// result.
TEST_F(RecalcIpdTest, WithoutItGapsStayAsDerived) {
  const auto result = select_pulses(input, kMinDur5, 100.0f);
  ASSERT_OK(result);
  ASSERT_EQ(result->size(), 2u);
  expect_same_pulse((*result)[0], input[1]);
  expect_same_pulse((*result)[1], input[3]);
  EXPECT_EQ((*result)[1].ipd_f, 6u);
}

}  // namespace
}  // namespace vek
