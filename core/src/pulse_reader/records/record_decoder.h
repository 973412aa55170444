#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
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

// The kind of a record from the words that tell kinds apart, as a RecordType
// value. Written as a chain of mask selects in which later ones win, without
// branches, so that loops over many records turn it into vector code.
inline std::uint16_t classify_words(std::uint16_t w0, std::uint16_t w1, std::uint16_t w2,
                                    std::uint16_t w3, std::uint16_t w6) {
  const auto when = [](bool condition, RecordType type, std::uint16_t otherwise) {
    const auto mask = static_cast<std::uint16_t>(-static_cast<std::int16_t>(condition));
    return static_cast<std::uint16_t>((static_cast<std::uint16_t>(type) & mask) |
                                      (otherwise & ~mask));
  };
  const auto mark = [](std::int16_t value) { return static_cast<std::uint16_t>(value); };
  std::uint16_t type = when((w2 | w3) == 0, RecordType::kBackground,
                            static_cast<std::uint16_t>(RecordType::kUnknown));
  type = when(w6 == mark(kLongPulseUpdateMark), RecordType::kLongPulseUpdate, type);
  type = when(w6 == mark(kLongPulseDroppedMark), RecordType::kLongPulseDropped, type);
  type = when(w6 == mark(kStepUpMark), RecordType::kStepUp, type);
  type = when(w6 == mark(kStepDownMark), RecordType::kStepDown, type);
  type = when(w0 == 0xFFFF, RecordType::kPadding, type);
  return when(w1 != 0, RecordType::kPulse, type);
}

inline RecordType classify(const std::array<std::uint16_t, kWordCount>& w) {
  return static_cast<RecordType>(classify_words(w[0], w[1], w[2], w[3], w[6]));
}

}  // namespace record_decoder_detail

// Decodes one stored word: 0x7FFF, 0x8000 and 0x8001 are +inf, NaN and -inf;
// anything else is word ÷ scale + bias in 32-bit arithmetic.
inline float decode_value(std::int16_t word, const EncodingRecord& encoding) {
  // One unsigned comparison separates the three reserved words from the rest.
  using namespace record_decoder_detail;
  const auto special =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) - kFirstSpecialWord);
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

  // Decodes one stored value of word `i` (2..7), one at a time: what the
  // reference reader uses and what decode_words must match.
  float decode_word(std::int16_t word, std::size_t i) const {
    using namespace record_decoder_detail;
    const auto special =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) - kFirstSpecialWord);
    if (special < kSpecialValues.size()) return kSpecialValues[special];
    if (!exact_reciprocal_) return decode_value(word, encodings_[i]);
    return static_cast<float>(word) * reciprocal_[i] + encodings_[i].bias;
  }

  // Decodes `count` stored values of word `word` (2..7) into `out`, exactly as
  // decode_word does. With `masks` (decoded_words_of_code of each row's kind), a row is
  // decoded only where its mask says so and taken raw elsewhere. Written
  // without branches, so that the compiler turns it into vector code.
  void decode_words(std::size_t word, const std::int16_t* raw, const std::uint8_t* masks,
                    std::size_t count, float* out) const {
    if (exact_reciprocal_) {
      masks ? decode_words_as<true, true>(word, raw, masks, count, out)
            : decode_words_as<true, false>(word, raw, masks, count, out);
    } else {
      masks ? decode_words_as<false, true>(word, raw, masks, count, out)
            : decode_words_as<false, false>(word, raw, masks, count, out);
    }
  }

  // Which value words a record of RecordType value `code` decodes: bit
  // (i - 2) for word i. By selects rather than a table lookup so that loops
  // over many records vectorise.
  static std::uint8_t decoded_words_of_code(std::uint8_t code) {
    using record_decoder_detail::kDecodedWords;
    std::uint8_t mask = 0;
    for (std::size_t type = 0; type < kDecodedWords.size(); ++type) {
      mask = code == type ? static_cast<std::uint8_t>(kDecodedWords[type]) : mask;
    }
    return mask;
  }

 private:
  template <bool kExact, bool kByKind>
  void decode_words_as(std::size_t word, const std::int16_t* raw, const std::uint8_t* masks,
                       std::size_t count, float* out) const {
    using namespace record_decoder_detail;
    const float reciprocal = reciprocal_[word];
    const float scale = encodings_[word].scale;
    const float bias = encodings_[word].bias;
    const unsigned bit = 1u << (word - kFirstValueWord);
    for (std::size_t j = 0; j < count; ++j) {
      const std::int16_t w = raw[j];
      const float x = static_cast<float>(w);
      const float scaled = kExact ? x * reciprocal + bias : x / scale + bias;
      // The three reserved words are picked out with integer masks rather
      // than float selects, which keeps the loop free of branches.
      const std::uint32_t plus_inf = 0u - static_cast<std::uint32_t>(w == 32767);
      const std::uint32_t nan = 0u - static_cast<std::uint32_t>(w == -32768);
      const std::uint32_t minus_inf = 0u - static_cast<std::uint32_t>(w == -32767);
      const std::uint32_t special =
          (plus_inf & 0x7F800000u) | (nan & 0x7FC00000u) | (minus_inf & 0xFF800000u);
      const std::uint32_t is_special = plus_inf | nan | minus_inf;
      std::uint32_t bits = (std::bit_cast<std::uint32_t>(scaled) & ~is_special) | special;
      if constexpr (kByKind) {
        const std::uint32_t decode = 0u - static_cast<std::uint32_t>((masks[j] & bit) != 0);
        bits = (bits & decode) | (std::bit_cast<std::uint32_t>(x) & ~decode);
      }
      out[j] = std::bit_cast<float>(bits);
    }
  }

  EncodingRecords encodings_;
  std::array<float, kEncodingRecordCount> reciprocal_{};
  bool exact_reciprocal_ = true;
};

}  // namespace vek
