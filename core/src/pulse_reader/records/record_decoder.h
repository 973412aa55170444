#pragma once

#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/headers/encoding_record.h"
#include "pulse_reader/records/record.h"

// Decoding runs once per stored record, millions of times per aperture, so it
// lives here to be inlined into the loops that read blocks.

namespace vek {
namespace record_decoder_detail {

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

inline RecordType classify(const std::array<std::uint16_t, kWordCount>& w) {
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

}  // namespace record_decoder_detail

// Decodes one stored word: 0x7FFF, 0x8000 and 0x8001 are +inf, NaN and -inf;
// anything else is word ÷ scale + bias in 32-bit arithmetic.
inline float decode_value(std::int16_t word, const EncodingRecord& encoding) {
  // One unsigned comparison separates the three reserved words from the rest.
  using namespace record_decoder_detail;
  const auto special = static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) -
                                                  kFirstSpecialWord);
  if (special < kSpecialValues.size()) return kSpecialValues[special];
  const float scaled = static_cast<float>(word) / encoding.scale;
  return scaled + encoding.bias;
}

// Decodes the records of one file. Scales are powers of two, so dividing by
// one is multiplying by its exact reciprocal, which is far cheaper; a scale
// that is not a power of two is still divided by.
class RecordDecoder {
 public:
  explicit RecordDecoder(const EncodingRecords& encodings) : encodings_(encodings) {
    for (std::size_t i = 0; i < kEncodingRecordCount; ++i) {
      int exponent = 0;
      const float mantissa = std::frexp(encodings[i].scale, &exponent);
      exact_reciprocal_ = exact_reciprocal_ && mantissa == 0.5f;
      reciprocal_[i] = 1.0f / encodings[i].scale;
    }
  }

  // Classifies and decodes one record at `position` within its block.
  Record decode(std::span<const std::byte, kRecordBytes> bytes, std::uint64_t position) const {
    using namespace record_decoder_detail;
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
      values[v] = ((decoded >> v) & 1u) != 0 ? value(word, i) : static_cast<float>(word);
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

 private:
  float value(std::int16_t word, std::size_t i) const {
    using namespace record_decoder_detail;
    const auto special = static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) -
                                                    kFirstSpecialWord);
    if (special < kSpecialValues.size()) return kSpecialValues[special];
    if (!exact_reciprocal_) return decode_value(word, encodings_[i]);
    return static_cast<float>(word) * reciprocal_[i] + encodings_[i].bias;
  }

  EncodingRecords encodings_;
  std::array<float, kEncodingRecordCount> reciprocal_{};
  bool exact_reciprocal_ = true;
};

// Classifies and decodes one record at `position` within its block.
inline Record decode_record(std::span<const std::byte, kRecordBytes> bytes,
                            const EncodingRecords& encodings, std::uint64_t position) {
  return RecordDecoder(encodings).decode(bytes, position);
}

}  // namespace vek
