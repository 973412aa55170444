/*
 * Checks record decoding. decode_value turns a signed 16-bit word into a float using an encoding's
 * scale and bias. decode_record classifies a record of eight little-endian words and fills its
 * values according to that kind. Tests write records as words, convert them with to_bytes and
 * decode with encodings that differ per word, so each expected number shows which encoding, if
 * any, was applied. Words 0 and 1 are the gap and duration frames, words 2 to 7 the two
 * intensities, background means and background stds, and word 6 also acts as the marker that picks
 * the kind.
 */
#include "pulse_reader/records/record_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "reference/decode_record.h"
#include "support/pulse_file_builder.h"

namespace vek {
namespace {

using testing::RawRecord;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Writes each word low byte first, the order in which decode_record reads them.
std::array<std::byte, kRecordBytes> to_bytes(const RawRecord& words) {
  std::array<std::byte, kRecordBytes> bytes{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    bytes[2 * i] = static_cast<std::byte>(words[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::byte>(words[i] >> 8);
  }
  return bytes;
}

// Gives the bit pattern of a negative word, so u(-3) is 0xFFFD, for tables held as unsigned words.
constexpr std::uint16_t u(std::int16_t word) { return static_cast<std::uint16_t>(word); }

// Equal values, where a NaN matches any NaN and zeros must agree in sign.
::testing::AssertionResult same_float(float actual, float expected) {
  // NaN never compares equal under ==, hence the separate isnan test.
  const bool same = std::isnan(expected)
                        ? std::isnan(actual)
                        : (actual == expected && std::signbit(actual) == std::signbit(expected));
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " != " << expected;
}

// Each value word has its own scale and bias, so a decoded value is never
// mistaken for a raw one; words 0 and 1 carry a NaN bias that would show up in
// any value computed with them.
EncodingRecords test_encodings() {
  EncodingRecords encodings;
  encodings[0] = {.scale = 1.0f, .bias = kNaN};
  encodings[1] = {.scale = 1.0f, .bias = kNaN};
  encodings[2] = {.scale = 2.0f, .bias = 100.0f};
  encodings[3] = {.scale = 4.0f, .bias = 10.0f};
  encodings[4] = {.scale = 8.0f, .bias = 1000.0f};
  encodings[5] = {.scale = 16.0f, .bias = 2000.0f};
  // Word 6 has scale 1, so a decoded marker such as -4 reads as -4 + 3000 = 2996.
  encodings[6] = {.scale = 1.0f, .bias = 3000.0f};
  encodings[7] = {.scale = 32.0f, .bias = 4000.0f};
  return encodings;
}

// position becomes the record's index.
Record decode(const RawRecord& words, std::uint64_t position = 0) {
  const auto bytes = to_bytes(words);
  return decode_record(bytes, test_encodings(), position);
}

// --- decode_value ---------------------------------------------------------

struct ValueCase {
  std::string name;
  std::int16_t word;
  EncodingRecord encoding;
  float expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class DecodeValueTest : public ::testing::TestWithParam<ValueCase> {};

// The cases show value = word / scale + bias, e.g. -8 / 4 + 10 = 8 and 32766 / 4 + 10 = 8201.5,
// while 0x7FFF, -32768 and -32767 map straight to +infinity, NaN and -infinity with no scale or
// bias.
TEST_P(DecodeValueTest, Decodes) {
  const ValueCase& c = GetParam();
  EXPECT_TRUE(same_float(decode_value(c.word, c.encoding), c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Values, DecodeValueTest,
    ::testing::Values(
        ValueCase{"ScaledThenBiased", -8, {.scale = 4.0f, .bias = 10.0f}, 8.0f},
        ValueCase{"PlusInfinityIsNotScaled", 0x7FFF, {.scale = 4.0f, .bias = 10.0f}, kInf},
        ValueCase{"NaN", -32768, {.scale = 4.0f, .bias = 10.0f}, kNaN},
        ValueCase{"MinusInfinityIsNotScaled", -32767, {.scale = 4.0f, .bias = 10.0f}, -kInf},
        ValueCase{"NextToPlusInfinity", 0x7FFE, {.scale = 4.0f, .bias = 10.0f}, 8201.5f},
        ValueCase{"NextToMinusInfinity", -32766, {.scale = 4.0f, .bias = 10.0f}, -8181.5f},
        ValueCase{"NegativeHalf", -1, {.scale = 2.0f, .bias = 0.0f}, -0.5f},
        ValueCase{"LargestScaleAndBias", 1024, {.scale = 32768.0f, .bias = 65535.0f}, 65535.03125f},
        // The quotient is lost to rounding when added to the bias.
        ValueCase{"AddedAfterDividing", 1, {.scale = 32768.0f, .bias = 65535.0f}, 65535.0f}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeValueTest, UsesParsedEncodingRecords) {
  // Only the low four bits of byte 1 give the exponent: 0x1A is 2^10.
  const std::array<std::byte, 32> bytes = {std::byte{0x00}, std::byte{0x1A}, std::byte{0xFF},
                                           std::byte{0xFF}, std::byte{0x07}, std::byte{0x0F},
                                           std::byte{0x00}, std::byte{0x00}};
  // The results fit a scale of 2^10 and bias 65535 for the first record (2048 / 1024 + 65535 =
  // 65537), and a scale of 2^15 with bias 0 for the second (-16384 / 32768 = -0.5).
  const EncodingRecords encodings = parse_encoding_records(bytes);
  EXPECT_EQ(decode_value(2048, encodings[0]), 65537.0f);
  EXPECT_EQ(decode_value(-16384, encodings[1]), -0.5f);
}

// --- classification -------------------------------------------------------

struct KindCase {
  std::string name;
  RawRecord words;
  RecordType expected;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ClassifyTest : public ::testing::TestWithParam<KindCase> {};

// In these cases a nonzero duration gives a pulse, and a 0xFFFF gap with zero duration gives
// padding, whatever word 6 holds. Otherwise word 6 selects the kind: -3 long pulse update, -2
// dropped, -5 step up, -6 step down. Markers 0, -1 and -4 give background only when both intensity
// words are zero, and unknown otherwise.
TEST_P(ClassifyTest, ClassifiesAndKeepsFrames) {
  const KindCase& c = GetParam();
  // A position above 32 bits checks that the index is kept at its full width.
  const Record record = decode(c.words, 0x1'2345'6789ULL);
  EXPECT_EQ(record.record_type, c.expected) << record_type_name(record.record_type);
  // The frame words are copied unchanged whatever the kind.
  EXPECT_EQ(record.ipd_f, c.words[0]);
  EXPECT_EQ(record.dur_f, c.words[1]);
  EXPECT_EQ(record.index, 0x1'2345'6789ULL);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClassifyTest,
    ::testing::Values(
        KindCase{"Pulse", {10, 5, 1, 2, 3, 4, 5, 6}, RecordType::kPulse},
        KindCase{"PulseDespitePaddingGap", {0xFFFF, 5, 0, 0, 0, 0, u(-3), 0}, RecordType::kPulse},
        KindCase{"PulseDespiteMarker", {3, 1, 0, 0, 0, 0, u(-6), 0}, RecordType::kPulse},
        KindCase{"PaddingDespiteMarker", {0xFFFF, 0, 0, 0, 0, 0, u(-3), 0}, RecordType::kPadding},
        KindCase{"Padding", {0xFFFF, 0, 7, 7, 7, 7, 7, 7}, RecordType::kPadding},
        KindCase{"LongPulseUpdate", {4, 0, 1, 1, 0, 0, u(-3), 0}, RecordType::kLongPulseUpdate},
        KindCase{
            "LongPulseDropped", {0xFFFE, 0, 0, 0, 0, 0, u(-2), 0}, RecordType::kLongPulseDropped},
        KindCase{"StepUp", {4, 0, 0, 0, 0, 0, u(-5), 0}, RecordType::kStepUp},
        KindCase{"StepDown", {4, 0, 0, 0, 0, 0, u(-6), 0}, RecordType::kStepDown},
        KindCase{"MinusFourIsBackground", {4, 0, 0, 0, 9, 9, u(-4), 9}, RecordType::kBackground},
        KindCase{
            "MinusFourWithIntensityIsUnknown", {4, 0, 1, 0, 0, 0, u(-4), 0}, RecordType::kUnknown},
        KindCase{
            "SecondIntensityMakesUnknown", {4, 0, 0, 0x8000, 0, 0, 0, 0}, RecordType::kUnknown},
        KindCase{"AllZeroIsBackground", {0, 0, 0, 0, 0, 0, 0, 0}, RecordType::kBackground},
        KindCase{"MinusOneIsBackground", {0, 0, 0, 0, 0, 0, 0xFFFF, 0}, RecordType::kBackground}),
    [](const auto& info) { return info.param.name; });

// --- values by kind -------------------------------------------------------

struct DecodeCase {
  std::string name;
  RawRecord words;
  std::array<float, 6> values;  // bin0/bin1 intensity, bg means, bg stds
  std::optional<std::uint32_t> long_pulse_duration_f = std::nullopt;
  std::optional<std::uint32_t> event_f = std::nullopt;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeRecordTest : public ::testing::TestWithParam<DecodeCase> {};

// Pulse words are all decoded with their encodings, and padding and unknown records keep raw
// signed words without special values. Background zeroes the intensities and decodes words 4 to 7.
// The long pulse and step kinds decode only the two intensity words and keep words 4 to 7 raw.
TEST_P(DecodeRecordTest, FillsValuesByKind) {
  const DecodeCase& c = GetParam();
  const Record record = decode(c.words);
  const std::array<float, 6> actual = {record.bin0_intensity, record.bin1_intensity,
                                       record.bin0_bg_mean,   record.bin1_bg_mean,
                                       record.bin0_bg_std,    record.bin1_bg_std};
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // i + 2 reports the word number, since the values start at word 2.
    EXPECT_TRUE(same_float(actual[i], c.values[i])) << "value " << i + 2;
  }
  // Words 4 and 5 form a 32-bit count with word 5 high, so 0x0002 and 0x0001 give 65538; a low
  // half of 0xFFFF stays 65535, with no sign extension.
  EXPECT_EQ(record.long_pulse_duration_f, c.long_pulse_duration_f);
  EXPECT_EQ(record.event_f, c.event_f);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DecodeRecordTest,
    ::testing::Values(DecodeCase{"PulseDecodesEveryValue",
                                 {1, 1, 6, u(-8), 16, u(-32), 7, 64},
                                 {103.0f, 8.0f, 1002.0f, 1998.0f, 3007.0f, 4002.0f}},
                      DecodeCase{"PulseSpecialValues",
                                 {1, 1, 0x7FFF, 0x8000, 0x8001, 0x7FFE, 0x8002, 0},
                                 {kInf, kNaN, -kInf, 4047.875f, -29766.0f, 4000.0f}},
                      DecodeCase{"PaddingIsRawWithoutSpecials",
                                 {0xFFFF, 0, 0x7FFF, 0x8000, 0x8001, 5, u(-3), 0xFFFF},
                                 {32767.0f, -32768.0f, -32767.0f, 5.0f, -3.0f, -1.0f}},
                      DecodeCase{"UnknownIsRawWithoutSpecials",
                                 {2, 0, 1, 0x8000, 0x7FFF, 8, u(-4), 0x8001},
                                 {1.0f, -32768.0f, 32767.0f, 8.0f, -4.0f, -32767.0f}},
                      DecodeCase{"BackgroundHasZeroIntensities",
                                 {2, 0, 0, 0, 16, 0x7FFF, u(-4), 0x8000},
                                 {0.0f, 0.0f, 1002.0f, kInf, 2996.0f, kNaN}},
                      DecodeCase{"LongPulseUpdate",
                                 {2, 0, 6, 0x7FFF, 0x0002, 0x0001, u(-3), 0x8000},
                                 {103.0f, kInf, 2.0f, 1.0f, -3.0f, -32768.0f},
                                 65538u,
                                 std::nullopt},
                      DecodeCase{"LongPulseDroppedFullWidth",
                                 {2, 0, 0x8000, u(-8), 0xFFFF, 0xFFFF, u(-2), 7},
                                 {kNaN, 8.0f, -1.0f, -1.0f, -2.0f, 7.0f},
                                 0xFFFF'FFFFu,
                                 std::nullopt},
                      DecodeCase{"StepUp",
                                 {2, 0, 0, 0, 0x0002, 0x0001, u(-5), 0},
                                 {100.0f, 10.0f, 2.0f, 1.0f, -5.0f, 0.0f},
                                 std::nullopt,
                                 65538u},
                      DecodeCase{"StepDownLowHalfAllOnes",
                                 {2, 0, 0, 0, 0xFFFF, 0, u(-6), 0},
                                 {100.0f, 10.0f, -1.0f, 0.0f, -6.0f, 0.0f},
                                 std::nullopt,
                                 65535u},
                      DecodeCase{"StepDownRawHalvesHaveNoSpecials",
                                 {2, 0, 0, 0, 0x7FFF, 0x8000, u(-6), 0},
                                 {100.0f, 10.0f, 32767.0f, -32768.0f, -6.0f, 0.0f},
                                 std::nullopt,
                                 0x8000'7FFFu}),
    [](const auto& info) { return info.param.name; });

TEST(RecordTypeNameTest, NamesEveryKind) {
  const std::array<std::string_view, 8> names = {
      "pulse",   "padding",   "long_pulse_update", "long_pulse_dropped",
      "step_up", "step_down", "background",        "unknown"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The names follow the enum's numeric order from 0 to 7.
    EXPECT_EQ(record_type_name(static_cast<RecordType>(i)), names[i]);
  }
}

}  // namespace
}  // namespace vek
