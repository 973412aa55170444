/*
 * Decodes one fixed-size record from little-endian 16-bit words. Words 0 and 1 become ipd_f and
 * dur_f. Each value word becomes a float either through the encoding decoder or as a plain signed
 * integer, as the record type's kDecodedWords mask chooses. Words 4 and 5 also form a 32-bit frame
 * count for long-pulse and step types. The second overload builds a decoder for each call.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/headers/encoding_record.h"
#include "pulse_reader/records/record.h"
#include "pulse_reader/records/record_decoder.h"

namespace vek {

// Classifies and decodes one record at `position` within its block, a record
// at a time: the list form the column readers are checked against.
inline Record decode_record(std::span<const std::byte, kRecordBytes> bytes,
                            const RecordDecoder& decoder, std::uint64_t position) {
  using namespace record_decoder_detail;
  std::array<std::uint16_t, kWordCount> w;
  for (std::size_t i = 0; i < kWordCount; ++i) {
    // Byte 2i is the low half of the word: bytes 0x34, 0x12 give 0x1234.
    w[i] = static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(bytes[2 * i]) |
                                      (std::to_integer<std::uint16_t>(bytes[2 * i + 1]) << 8));
  }

  Record record;
  record.record_type = classify(w);
  record.index = position;
  record.ipd_f = w[0];
  record.dur_f = w[1];

  // Bit v of the mask sends value v through the encoding; with the bit clear, word 0xFFFF becomes
  // -1.0f.
  const unsigned decoded = kDecodedWords[static_cast<std::size_t>(record.record_type)];
  std::array<float, kValueCount> values;
  for (std::size_t v = 0; v < kValueCount; ++v) {
    const std::size_t i = kFirstValueWord + v;
    const auto word = static_cast<std::int16_t>(w[i]);
    values[v] =
        ((decoded >> v) & 1u) != 0 ? decoder.decode_word(word, i) : static_cast<float>(word);
  }
  record.bin0_intensity = values[0];
  record.bin1_intensity = values[1];
  record.bin0_bg_mean = values[2];
  record.bin1_bg_mean = values[3];
  record.bin0_bg_std = values[4];
  record.bin1_bg_std = values[5];

  // Word 4 is the low half and word 5 the high half: w[4] = 1 and w[5] = 2 give 0x00020001.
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

// Builds a decoder on every call; read_aperture_records instead keeps one decoder for the whole
// block.
inline Record decode_record(std::span<const std::byte, kRecordBytes> bytes,
                            const EncodingRecords& encodings, std::uint64_t position) {
  return decode_record(bytes, RecordDecoder(encodings), position);
}

}  // namespace vek
