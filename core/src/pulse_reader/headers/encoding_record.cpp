#include "pulse_reader/headers/encoding_record.h"

#include "common/byte_order.h"

namespace vek {

EncodingRecords parse_encoding_records(
    std::span<const std::byte, kEncodingRecordCount * kEncodingRecordBytes> bytes) {
  EncodingRecords records;
  for (std::size_t i = 0; i < kEncodingRecordCount; ++i) {
    const std::size_t at = i * kEncodingRecordBytes;
    EncodingRecord& record = records[i];
    record.tag = load_le<std::uint8_t>(bytes, at);
    record.scale_code = load_le<std::uint8_t>(bytes, at + 1);
    // Only the low four bits are the exponent; the high four are not ours.
    record.scale = static_cast<float>(1u << (record.scale_code & 0x0F));
    record.bias = static_cast<float>(load_le<std::uint16_t>(bytes, at + 2));
  }
  return records;
}

}  // namespace vek
