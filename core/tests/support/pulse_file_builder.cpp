/*
 * Implements the test pulse-file builder and its file helpers. Setters only store values; build()
 * first computes every offset from them, then writes the bytes in the same order, so the offsets
 * it reports match where the data lands. Integers are written little-endian by put_le. TempDir
 * gives a test a fresh directory that its destructor deletes, and the byte helpers let tests
 * compare built bytes with written ones.
 */
#include "support/pulse_file_builder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vek::testing {
namespace {

void put_u8(std::vector<std::byte>& out, std::uint8_t v) { out.push_back(std::byte{v}); }

template <typename T>
void put_le(std::vector<std::byte>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Casting to uint64_t lets every width shift alike; byte i holds bits 8i..8i+7, so 0x1234 as
    // uint16_t is written as 0x34 then 0x12.
    out.push_back(static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  }
}

}  // namespace

PulseFileBuilder::PulseFileBuilder() : metadata_(R"({"fps":100.0,"duration":10.0})") {
  for (auto& e : encodings_) e = {0, 0, 0, 0};
}

PulseFileBuilder& PulseFileBuilder::metadata(std::string text) {
  metadata_ = std::move(text);
  return *this;
}
PulseFileBuilder& PulseFileBuilder::gap(std::size_t bytes) {
  gap_ = bytes;
  return *this;
}
PulseFileBuilder& PulseFileBuilder::encoding(std::size_t word, std::uint8_t tag,
                                             std::uint8_t scale_code, std::uint16_t bias) {
  // The bias is split low byte first, as put_le would write it; at() throws std::out_of_range for
  // a word index of 8 or more.
  encodings_.at(word) = {tag, scale_code, static_cast<std::uint8_t>(bias & 0xFF),
                         static_cast<std::uint8_t>(bias >> 8)};
  return *this;
}
PulseFileBuilder& PulseFileBuilder::reserved(std::uint32_t reserved1, std::uint32_t reserved2) {
  reserved1_ = reserved1;
  reserved2_ = reserved2;
  return *this;
}
PulseFileBuilder& PulseFileBuilder::block(TestBlock block) {
  blocks_.push_back(std::move(block));
  return *this;
}

BuiltFile PulseFileBuilder::build() const {
  BuiltFile built;
  // The fixed part before the metadata is 80 bytes: a 48-byte header, then eight 4-byte encoding
  // entries. Each block adds a 16-byte header and 16 bytes per record, so with empty metadata, no
  // gap and one block of two records, the index starts at 80 + 16 + 32 = 128.
  built.data_offset = 80 + metadata_.size() + gap_;
  std::uint64_t position = built.data_offset;
  for (const auto& block : blocks_) {
    built.block_offsets.push_back(position);
    position += 16 + 16 * block.records.size();
  }
  built.index_offset = position;

  auto& out = built.bytes;
  for (char c : std::string("VeKP")) put_u8(out, static_cast<std::uint8_t>(c));
  put_le<std::uint32_t>(out, reserved1_);
  put_le<std::uint64_t>(out, blocks_.size());
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(metadata_.size()));
  put_u8(out, 1);
  put_u8(out, 4);
  put_le<std::uint16_t>(out, 8);
  put_le<std::uint32_t>(out, reserved2_);
  put_le<std::uint32_t>(out, 16);
  put_le<std::uint64_t>(out, built.data_offset);
  put_le<std::uint64_t>(out, built.index_offset);
  for (const auto& e : encodings_) {
    for (auto b : e) put_u8(out, b);
  }
  for (char c : metadata_) put_u8(out, static_cast<std::uint8_t>(c));
  // The gap is filled with zero bytes between the metadata and the first block.
  out.resize(out.size() + gap_, std::byte{0});
  for (const auto& block : blocks_) {
    put_le<std::uint32_t>(out, block.aperture_x);
    put_le<std::uint32_t>(out, block.aperture_y);
    put_le<std::uint32_t>(out, block.aperture_index);
    put_le<std::uint32_t>(out, static_cast<std::uint32_t>(block.records.size()));
    for (const auto& record : block.records) {
      for (auto word : record) put_le<std::uint16_t>(out, word);
    }
  }
  // An 8-byte marker, then one 12-byte entry per block, its aperture index followed by its offset.
  for (char c : std::string("$INDX$\r\n")) put_u8(out, static_cast<std::uint8_t>(c));
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    put_le<std::uint32_t>(out, blocks_[i].aperture_index);
    put_le<std::uint64_t>(out, built.block_offsets[i]);
  }
  return built;
}

RawRecord pulse_record(std::uint16_t ipd_f, std::uint16_t dur_f, std::int16_t w2, std::int16_t w3,
                       std::int16_t w4, std::int16_t w5, std::int16_t w6, std::int16_t w7) {
  return {ipd_f,
          dur_f,
          static_cast<std::uint16_t>(w2),
          static_cast<std::uint16_t>(w3),
          static_cast<std::uint16_t>(w4),
          static_cast<std::uint16_t>(w5),
          static_cast<std::uint16_t>(w6),
          static_cast<std::uint16_t>(w7)};
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vek_test_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the edited pattern becomes dir_.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(dir_, ignored);
}

std::string TempDir::path(const std::string& name) const { return (dir_ / name).string(); }

std::string TempDir::write(const std::string& name, std::span<const std::byte> bytes) const {
  const std::string file = path(name);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + file);
  return file;
}

std::vector<std::byte> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

std::vector<std::byte> as_bytes(std::string_view text) {
  std::vector<std::byte> bytes;
  for (char c : text) bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

std::string describe_difference(std::span<const std::byte> got, std::span<const std::byte> want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  // Empty only when both spans match fully; got {1, 2, 3} against want {1, 2} gives "sizes 3 and
  // 2, first difference at offset 2" with no byte values, since want has no byte there.
  if (at == got.size() && at == want.size()) return "";
  std::string text = "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
                     ", first difference at offset " + std::to_string(at);
  if (at < got.size() && at < want.size()) {
    text += ": " + std::to_string(std::to_integer<int>(got[at])) + " instead of " +
            std::to_string(std::to_integer<int>(want[at]));
  }
  return text;
}

}  // namespace vek::testing
