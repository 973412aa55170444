/*
 * Reads, checks and writes the 48-byte pulse file header. parse_header copies every field,
 * reserved ones included, from its fixed little-endian offset without judging it; validate_header
 * then refuses a wrong magic or any encoding or record layout other than the one the reader
 * handles. serialize_header writes the same fields back at the same offsets, which together cover
 * all 48 bytes, so a parsed header serializes to its original bytes.
 */
#include "pulse_reader/headers/pulse_file_header.h"

#include <algorithm>

#include "common/byte_order.h"

namespace vek {
namespace {

constexpr const char* kInvalidHeader = "Pulse file header is invalid!";
constexpr const char* kInvalidEncodingRecordType = "Invalid encoding record type: ";
constexpr const char* kInvalidEncodingRecordSize = "Invalid encoding record size: ";
constexpr const char* kInvalidRecordSize = "Invalid record size: ";
constexpr const char* kInvalidEncodingRecordCount = "Invalid number of encoding records: ";

constexpr std::array<std::byte, 4> kMagic = {std::byte{'V'}, std::byte{'e'}, std::byte{'K'},
                                             std::byte{'P'}};

template <std::size_t N>
std::array<std::byte, N> copy_bytes(std::span<const std::byte> bytes, std::size_t offset) {
  std::array<std::byte, N> out{};
  // Every caller passes a constant offset with offset + N inside the 48-byte span, which
  // std::copy_n needs because it does no bounds check.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

}  // namespace

PulseFileHeader parse_header(std::span<const std::byte, kHeaderBytes> bytes) {
  PulseFileHeader header;
  header.magic = copy_bytes<4>(bytes, 0);
  header.reserved1 = copy_bytes<4>(bytes, 4);
  header.aperture_count = load_le<std::uint64_t>(bytes, 8);
  header.metadata_length = load_le<std::uint32_t>(bytes, 16);
  header.encoding_record_type = load_le<std::uint8_t>(bytes, 20);
  header.encoding_record_size = load_le<std::uint8_t>(bytes, 21);
  header.encoding_record_count = load_le<std::uint16_t>(bytes, 22);
  header.reserved2 = copy_bytes<4>(bytes, 24);
  header.record_size = load_le<std::uint32_t>(bytes, 28);
  header.data_offset = load_le<std::uint64_t>(bytes, 32);
  header.index_offset = load_le<std::uint64_t>(bytes, 40);
  return header;
}

Status validate_header(const PulseFileHeader& header) {
  // The magic is compared as raw bytes, so byte order plays no part.
  if (header.magic != kMagic) return fail(kInvalidHeader);
  if (header.encoding_record_type != 1) {
    return fail(Error::with(kInvalidEncodingRecordType, header.encoding_record_type));
  }
  // The expected values 4, 16 and 8 agree with kEncodingRecordBytes, kRecordBytes and
  // kEncodingRecordCount, which the rest of the reader uses as fixed sizes.
  if (header.encoding_record_size != 4) {
    return fail(Error::with(kInvalidEncodingRecordSize, header.encoding_record_size));
  }
  if (header.record_size != 16) {
    return fail(Error::with(kInvalidRecordSize, header.record_size));
  }
  if (header.encoding_record_count != 8) {
    return fail(Error::with(kInvalidEncodingRecordCount, header.encoding_record_count));
  }
  return {};
}

std::array<std::byte, kHeaderBytes> serialize_header(const PulseFileHeader& header) {
  std::array<std::byte, kHeaderBytes> bytes{};
  // The reserved fields are written back as parsed, which lets merge_readers reuse the first
  // input's header with only its counts and offsets changed.
  std::copy(header.magic.begin(), header.magic.end(), bytes.begin());
  std::copy(header.reserved1.begin(), header.reserved1.end(), bytes.begin() + 4);
  store_le<std::uint64_t>(bytes, 8, header.aperture_count);
  store_le<std::uint32_t>(bytes, 16, header.metadata_length);
  store_le<std::uint8_t>(bytes, 20, header.encoding_record_type);
  store_le<std::uint8_t>(bytes, 21, header.encoding_record_size);
  store_le<std::uint16_t>(bytes, 22, header.encoding_record_count);
  std::copy(header.reserved2.begin(), header.reserved2.end(), bytes.begin() + 24);
  store_le<std::uint32_t>(bytes, 28, header.record_size);
  store_le<std::uint64_t>(bytes, 32, header.data_offset);
  store_le<std::uint64_t>(bytes, 40, header.index_offset);
  return bytes;
}

}  // namespace vek
