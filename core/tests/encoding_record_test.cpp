/*
 * Checks parse_encoding_records on a 32-byte buffer where only the first record's four bytes are
 * set: a tag, a scale code whose low four bits give a power-of-two scale, and a little-endian
 * 16-bit bias.
 */
#include "pulse_reader/headers/encoding_record.h"

#include <gtest/gtest.h>

namespace vek {
namespace {

EncodingRecords parse_with_first(std::array<std::uint8_t, 4> first) {
  std::array<std::byte, 32> bytes{};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = std::byte{first[i]};
  return parse_encoding_records(bytes);
}

TEST(EncodingRecord, OnlyTheLowFourBitsOfTheScaleCodeCount) {
  // 0x1A keeps its low nibble 0xA, so scale is 2^10 = 1024, while scale_code still holds the whole
  // byte.
  const EncodingRecord record = parse_with_first({0x00, 0x1A, 0xFF, 0xFF})[0];
  EXPECT_EQ(record.scale, 1024.0f);
  EXPECT_EQ(record.bias, 65535.0f);
  EXPECT_EQ(record.scale_code, 0x1A);
}

TEST(EncodingRecord, TagIsKeptAndLargestScale) {
  const EncodingRecords records = parse_with_first({0x07, 0x0F, 0x00, 0x00});
  EXPECT_EQ(records[0].scale, 32768.0f);
  EXPECT_EQ(records[0].bias, 0.0f);
  EXPECT_EQ(records[0].tag, 7);
  // Untouched groups decode as scale 1, bias 0.
  EXPECT_EQ(records[7].scale, 1.0f);
  EXPECT_EQ(records[7].bias, 0.0f);
}

TEST(EncodingRecord, BiasIsLittleEndian) {
  EXPECT_EQ(parse_with_first({0, 0, 0x34, 0x12})[0].bias, 4660.0f);
}

}  // namespace
}  // namespace vek
