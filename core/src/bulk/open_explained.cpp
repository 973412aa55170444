/*
 * Opens a pulse file through PulseFileReader::open and, only when that fails, reopens it to give a
 * plainer error: a header too short or without the expected magic is not a pulse file, and an
 * index reaching past the file's end means truncation. Otherwise the reader's own error stands.
 */
#include "bulk/open_explained.h"

#include <array>
#include <cstring>

#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/headers/pulse_file_header.h"

namespace vek {
namespace {

constexpr const char* kNotPulseFile = "not a pulse file";
constexpr const char* kTruncated = "truncated: the file has ";
constexpr const char* kIndexNeeds = " bytes, the index needs ";

}  // namespace

Result<PulseFileReader> open_explained(const std::string& path) {
  auto reader = PulseFileReader::open(path);
  if (reader) return reader;
  auto file = InputFile::open(path);
  // When the file cannot be opened or sized, the reader's original message is kept.
  if (!file) return reader;
  auto size = file->size();
  if (!size) return reader;
  std::array<std::byte, kHeaderBytes> bytes{};
  if (*size < kHeaderBytes || !file->read_exact_at(0, bytes)) return fail(kNotPulseFile);
  const PulseFileHeader header = parse_header(bytes);
  if (std::memcmp(header.magic.data(), "VeKP", 4) != 0) return fail(kNotPulseFile);
  // The index is the file's last part: a file cut short loses it first.
  const std::uint64_t entries = header.aperture_count;
  // Both tests keep the sum below from wrapping; if it would, no truncation message is given.
  if (header.index_offset <= UINT64_MAX - kIndexMagicBytes &&
      entries <= (UINT64_MAX - header.index_offset - kIndexMagicBytes) / kIndexEntryBytes) {
    const std::uint64_t needs = header.index_offset + kIndexMagicBytes + entries * kIndexEntryBytes;
    if (needs > *size) {
      return fail(std::string(kTruncated) + std::to_string(*size) + kIndexNeeds +
                  std::to_string(needs));
    }
  }
  return reader;
}

}  // namespace vek
