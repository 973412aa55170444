#include "pulse_reader/records/record_decoder.h"

#include <array>
#include <limits>

namespace vek {
namespace {

constexpr std::size_t kWordCount = 8;
// Words 2..7 carry values; bit (i - 2) of a mask stands for word i.
constexpr std::size_t kFirstValueWord = 2;
constexpr std::size_t kValueCount = 6;
constexpr unsigned kAllValues = 0b111111;
constexpr unsigned kIntensities = 0b000011;  // words 2 and 3
constexpr unsigned kBackgrounds = 0b111100;  // words 4 to 7

// Which value words go through their encoding, indexed by RecordType. Every
// other word is taken raw. A background record's zero intensities are the raw
// zeros of words 2 and 3, and a long-pulse or step record's marker in word 6
// is its raw value, so no kind needs a constant of its own.
constexpr std::array<unsigned, 8> kDecodedWords = {
    kAllValues,    // pulse
    0,             // padding
    kIntensities,  // long_pulse_update
    kIntensities,  // long_pulse_dropped
    kIntensities,  // step_up
    kIntensities,  // step_down
    kBackgrounds,  // background
    0,             // unknown
};

// The three reserved words 0x7FFF, 0x8000, 0x8001, in that order.
constexpr std::uint16_t kFirstSpecialWord = 0x7FFF;
constexpr std::array<float, 3> kSpecialValues = {
    std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::infinity(),
};

constexpr std::int16_t kLongPulseUpdateMark = -3;
constexpr std::int16_t kLongPulseDroppedMark = -2;
constexpr std::int16_t kStepUpMark = -5;
constexpr std::int16_t kStepDownMark = -6;

RecordType classify(const std::array<std::uint16_t, kWordCount>& w) {
  if (w[1] != 0) return RecordType::kPulse;
  if (w[0] == 0xFFFF) return RecordType::kPadding;
  switch (static_cast<std::int16_t>(w[6])) {
    case kLongPulseUpdateMark:
      return RecordType::kLongPulseUpdate;
    case kLongPulseDroppedMark:
      return RecordType::kLongPulseDropped;
    case kStepUpMark:
      return RecordType::kStepUp;
    case kStepDownMark:
      return RecordType::kStepDown;
    default:
      break;
  }
  return (w[2] | w[3]) == 0 ? RecordType::kBackground : RecordType::kUnknown;
}

}  // namespace

float decode_value(std::int16_t word, const EncodingRecord& encoding) {
  // One unsigned comparison separates the three reserved words from the rest.
  const auto special = static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) -
                                                  kFirstSpecialWord);
  if (special < kSpecialValues.size()) return kSpecialValues[special];
  const float scaled = static_cast<float>(word) / encoding.scale;
  return scaled + encoding.bias;
}

Record decode_record(std::span<const std::byte, kRecordBytes> bytes,
                     const EncodingRecords& encodings, std::uint64_t position) {
  std::array<std::uint16_t, kWordCount> w;
  for (std::size_t i = 0; i < kWordCount; ++i) {
    w[i] = static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(bytes[2 * i]) |
                                      (std::to_integer<std::uint16_t>(bytes[2 * i + 1]) << 8));
  }

  Record record;
  record.record_type = classify(w);
  record.index = position;
  record.ipd_f = w[0];
  record.dur_f = w[1];

  const unsigned decoded = kDecodedWords[static_cast<std::size_t>(record.record_type)];
  std::array<float, kValueCount> values;
  for (std::size_t v = 0; v < kValueCount; ++v) {
    const std::size_t i = kFirstValueWord + v;
    const auto word = static_cast<std::int16_t>(w[i]);
    values[v] = ((decoded >> v) & 1u) != 0 ? decode_value(word, encodings[i])
                                           : static_cast<float>(word);
  }
  record.bin0_intensity = values[0];
  record.bin1_intensity = values[1];
  record.bin0_bg_mean = values[2];
  record.bin1_bg_mean = values[3];
  record.bin0_bg_std = values[4];
  record.bin1_bg_std = values[5];

  const std::uint32_t wide = std::uint32_t{w[4]} | (std::uint32_t{w[5]} << 16);
  switch (record.record_type) {
    case RecordType::kLongPulseUpdate:
    case RecordType::kLongPulseDropped:
      record.long_pulse_duration_f = wide;
      break;
    case RecordType::kStepUp:
    case RecordType::kStepDown:
      record.event_f = wide;
      break;
    default:
      break;
  }
  return record;
}

}  // namespace vek
