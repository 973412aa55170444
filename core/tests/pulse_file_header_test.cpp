/*
 * Checks the pulse file header: parse_header reads the leading bytes into fields, validate_header
 * checks them one at a time and reports the first failure, and serialize_header writes the same
 * bytes back. Files come from PulseFileBuilder. Each validation case patches single bytes of a
 * valid file before parsing and names the offsets it changes. Together the cases fix both which
 * fields are checked and the order of the checks: magic, encoding record type, encoding record
 * size, record size, then the encoding record count.
 */
#include "pulse_reader/headers/pulse_file_header.h"

#include <gtest/gtest.h>

#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::patch_le;
using testing::PulseFileBuilder;

// Copies the leading kHeaderBytes of a built file, which must be at least that long.
std::array<std::byte, kHeaderBytes> header_bytes_of(const std::vector<std::byte>& file) {
  std::array<std::byte, kHeaderBytes> bytes{};
  std::copy_n(file.begin(), kHeaderBytes, bytes.begin());
  return bytes;
}

// Nonzero reserved values, so passing validation shows those fields are ignored.
std::vector<std::byte> valid_file() { return PulseFileBuilder().reserved(7, 9).build().bytes; }

TEST(PulseFileHeader, ParsesEveryFieldAsStored) {
  auto built = PulseFileBuilder().reserved(0xA1B2C3D4, 0x01020304).build();
  const PulseFileHeader header = parse_header(header_bytes_of(built.bytes));
  // Reserved fields stay raw bytes in little-endian order: 0xA1B2C3D4 is stored with 0xD4 first,
  // and 0x01020304 ends with 0x01.
  EXPECT_EQ(header.reserved1[0], std::byte{0xD4});
  EXPECT_EQ(header.reserved2[3], std::byte{0x01});
  EXPECT_EQ(header.aperture_count, 0u);
  EXPECT_EQ(header.metadata_length, 29u);
  EXPECT_EQ(header.record_size, 16u);
  EXPECT_EQ(header.data_offset, built.data_offset);
  EXPECT_EQ(header.index_offset, built.index_offset);
  ASSERT_OK(validate_header(header));
  // Serialising the parsed header must give back every byte, reserved ones included.
  EXPECT_EQ(serialize_header(header), header_bytes_of(built.bytes));
}

struct HeaderCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::uint8_t>> patches;
  const char* message;  // nullptr: valid
};

class HeaderValidation : public ::testing::TestWithParam<HeaderCase> {};

// Cases that break several fields show which check runs first. "record_type" also breaks the
// encoding size. Byte 31 makes the 32-bit record size 16 + 2^24 = 16777232. Count bytes 0x08, 0x01
// read as 264.
TEST_P(HeaderValidation, ReportsTheFirstFailingCheck) {
  auto bytes = valid_file();
  // Patches are applied in list order, so a later one at the same offset would win.
  for (auto [offset, value] : GetParam().patches) bytes[offset] = std::byte{value};
  const Status status = validate_header(parse_header(header_bytes_of(bytes)));
  if (GetParam().message == nullptr) {
    ASSERT_OK(status);
  } else {
    EXPECT_ERROR(status, GetParam().message);
  }
}

// Offsets: magic 0..3, type 20, size 21, count 22..23, record size 28..31.
INSTANTIATE_TEST_SUITE_P(
    Checks, HeaderValidation,
    ::testing::Values(
        HeaderCase{"valid_with_reserved_fields", {{4, 0xFF}, {27, 0xFF}}, nullptr},
        HeaderCase{"bad_magic", {{3, 'Q'}}, "Pulse file header is invalid!"},
        HeaderCase{"everything_wrong",
                   {{0, 0}, {20, 2}, {21, 8}, {22, 9}, {28, 32}},
                   "Pulse file header is invalid!"},
        HeaderCase{"record_type", {{20, 2}, {21, 8}}, "Invalid encoding record type: 2"},
        HeaderCase{"record_type_max", {{20, 255}}, "Invalid encoding record type: 255"},
        HeaderCase{"encoding_size", {{21, 8}, {28, 32}}, "Invalid encoding record size: 8"},
        HeaderCase{"record_size_before_count", {{28, 32}, {22, 9}}, "Invalid record size: 32"},
        HeaderCase{"record_size_wide", {{31, 1}}, "Invalid record size: 16777232"},
        HeaderCase{
            "count_two_bytes", {{22, 0x08}, {23, 0x01}}, "Invalid number of encoding records: 264"},
        HeaderCase{"count_zero", {{22, 0}}, "Invalid number of encoding records: 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// validate_header accepts the extreme values patched below, so the header check rejects no count,
// length or offset however large.
TEST(PulseFileHeader, SizesAndOffsetsAreNotChecked) {
  auto bytes = valid_file();
  // All ones at offsets 8, 16 and 40, and zero at 32.
  patch_le<std::uint64_t>(bytes, 8, ~std::uint64_t{0});
  patch_le<std::uint32_t>(bytes, 16, ~std::uint32_t{0});
  patch_le<std::uint64_t>(bytes, 32, 0);
  patch_le<std::uint64_t>(bytes, 40, ~std::uint64_t{0});
  ASSERT_OK(validate_header(parse_header(header_bytes_of(bytes))));
}

}  // namespace
}  // namespace vek
