#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vek::testing {

// One stored record as its eight 16-bit words w0..w7.
using RawRecord = std::array<std::uint16_t, 8>;

struct TestBlock {
  std::uint32_t aperture_index = 0;
  std::uint32_t aperture_x = 0;
  std::uint32_t aperture_y = 0;
  std::vector<RawRecord> records;
};

struct BuiltFile {
  std::vector<std::byte> bytes;
  std::uint64_t data_offset = 0;
  std::uint64_t index_offset = 0;
  std::vector<std::uint64_t> block_offsets;  // in block order
};

// Lays out a pulse file byte by byte, independently of the code under test:
// header, encoding records, metadata, gap, blocks back to back, index.
class PulseFileBuilder {
 public:
  PulseFileBuilder();

  PulseFileBuilder& metadata(std::string text);
  PulseFileBuilder& gap(std::size_t bytes);
  PulseFileBuilder& encoding(std::size_t word, std::uint8_t tag, std::uint8_t scale_code,
                             std::uint16_t bias);
  PulseFileBuilder& reserved(std::uint32_t reserved1, std::uint32_t reserved2);
  // Adds a block with an index entry for it (entries follow block order).
  PulseFileBuilder& block(TestBlock block);

  BuiltFile build() const;

 private:
  std::string metadata_;
  std::size_t gap_ = 0;
  std::array<std::array<std::uint8_t, 4>, 8> encodings_{};
  std::uint32_t reserved1_ = 0;
  std::uint32_t reserved2_ = 0;
  std::vector<TestBlock> blocks_;
};

// A pulse record: w0 = ipd, w1 = dur, then w2..w7.
RawRecord pulse_record(std::uint16_t ipd_f, std::uint16_t dur_f, std::int16_t w2 = 0,
                       std::int16_t w3 = 0, std::int16_t w4 = 0, std::int16_t w5 = 0,
                       std::int16_t w6 = 0, std::int16_t w7 = 0);

template <typename T>
void patch_le(std::vector<std::byte>& bytes, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes.at(offset + i) =
        static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
  }
}

// A directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const;
  // Writes `bytes` to a file named `name` in the directory; returns its path.
  std::string write(const std::string& name, std::span<const std::byte> bytes) const;

 private:
  std::filesystem::path dir_;
};

std::vector<std::byte> read_whole_file(const std::string& path);
std::vector<std::byte> as_bytes(std::string_view text);

// Empty when `got` equals `want`; otherwise the sizes and the first differing
// offset with both bytes, which a failing byte-for-byte check can show.
std::string describe_difference(std::span<const std::byte> got, std::span<const std::byte> want);

}  // namespace vek::testing
