#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/headers/encoding_record.h"
#include "pulse_reader/records/record.h"

namespace vek {

// Decodes one stored word: 0x7FFF, 0x8000 and 0x8001 are +inf, NaN and -inf;
// anything else is word ÷ scale + bias in 32-bit arithmetic.
float decode_value(std::int16_t word, const EncodingRecord& encoding);

// Classifies and decodes one record at `position` within its block.
Record decode_record(std::span<const std::byte, kRecordBytes> bytes,
                     const EncodingRecords& encodings, std::uint64_t position);

}  // namespace vek
