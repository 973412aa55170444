// Splits the input into two pulse files, copies the first (whole and a
// subset), merges both, and opens and reads what the writers produced.
//
// Input: byte 0 chooses the subset (bits 0-6 a repeating pattern over the
// apertures, bit 7 adds an aperture the file lacks), bytes 1-2 are the length
// of the first file (little-endian, cut to what remains), then the first
// file, then the second.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "fuzz_support.h"
#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/headers/pulse_file_header.h"
#include "pulse_reader/merge_readers.h"

namespace {

using vek::PulseFileReader;
using vek::fuzz::invariant_failed;

std::vector<std::uint64_t> unique_apertures(const PulseFileReader& reader) {
  std::vector<std::uint64_t> apertures(reader.apertures().begin(), reader.apertures().end());
  std::ranges::sort(apertures);
  apertures.erase(std::ranges::unique(apertures).begin(), apertures.end());
  return apertures;
}

std::optional<std::vector<std::byte>> block_bytes(const PulseFileReader& reader,
                                                  std::uint64_t aperture) {
  auto offset = reader.lookup_offset(aperture);
  if (!offset) return std::nullopt;
  std::array<std::byte, vek::kBlockHeaderBytes> header{};
  if (!reader.file().read_exact_at(*offset, header)) return std::nullopt;
  auto bytes = reader.file().read_vector_at(*offset, vek::parse_block_header(header).block_bytes());
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// When the source's metadata lies wholly before its data, a copy carries the
// same encoding records and metadata, an index of exactly the copied
// apertures, and each block byte for byte.
void check_copy(const PulseFileReader& source, std::span<const std::uint64_t> apertures,
                const std::string& copy_path) {
  auto copy = PulseFileReader::open(copy_path);
  const auto& header = source.header();
  const bool metadata_before_data =
      header.data_offset >= std::uint64_t{80} + header.metadata_length;
  if (!copy) {
    if (metadata_before_data) invariant_failed("a copy does not open: " + copy.error().message());
    return;
  }
  vek::fuzz::read_everything(*copy, std::nullopt);
  if (!metadata_before_data) return;

  std::vector<std::uint64_t> expected(apertures.begin(), apertures.end());
  std::ranges::sort(expected);
  expected.erase(std::ranges::unique(expected).begin(), expected.end());
  if (!std::ranges::equal(copy->apertures(), expected)) {
    invariant_failed("a copy lists other apertures than were copied");
  }
  for (const std::uint64_t aperture : expected) {
    const auto want = block_bytes(source, aperture);
    const auto got = block_bytes(*copy, aperture);
    if (!want || !got || *want != *got) invariant_failed("a copied block differs from its source");
  }
}

std::uint64_t file_size(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) invariant_failed("a written file is missing: " + path);
  return static_cast<std::uint64_t>(info.st_size);
}

void check_merge(std::span<const PulseFileReader* const> inputs, const std::string& merged_path) {
  std::uint64_t total = 0;
  for (const PulseFileReader* input : inputs) total += input->apertures().size();
  auto merged = PulseFileReader::open(merged_path);
  if (!merged) return;  // A merged index need not ascend (inputs' rows and cols).
  if (merged->apertures().size() != total) invariant_failed("a merge lost or added index entries");
  const std::uint64_t expected_size = merged->header().index_offset + 8 + 12 * total;
  if (file_size(merged_path) != expected_size) invariant_failed("a merged file has stray bytes");
  vek::fuzz::read_everything(*merged, std::nullopt);
}

// A failed merge leaves a partial file, but never one beyond the data region
// its own header announces (plus the block header that found an overrun), or
// beyond its metadata when that alone overran the data offset.
void check_partial_merge(const std::string& merged_path) {
  if (::access(merged_path.c_str(), F_OK) != 0) return;
  const std::uint64_t size = file_size(merged_path);
  if (size < vek::kHeaderBytes) return;
  auto partial = vek::InputFile::open(merged_path);
  std::array<std::byte, vek::kHeaderBytes> bytes{};
  if (!partial || !partial->read_exact_at(0, bytes))
    invariant_failed("a partial merge is unreadable");
  const vek::PulseFileHeader header = vek::parse_header(bytes);
  const std::uint64_t limit = std::max(header.index_offset + vek::kBlockHeaderBytes,
                                       std::uint64_t{80} + header.metadata_length);
  if (size > limit) invariant_failed("a failed merge wrote past its data region");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vek;
  if (size < 3) return 0;
  const std::uint8_t selector = data[0];
  const std::size_t first_length =
      std::min<std::size_t>(data[1] | (std::size_t{data[2]} << 8), size - 3);
  const std::span<const std::uint8_t> first_bytes(data + 3, first_length);
  const std::span<const std::uint8_t> second_bytes(data + 3 + first_length,
                                                   size - 3 - first_length);

  static const std::string first_path = fuzz::scratch_path("first.bin");
  static const std::string second_path = fuzz::scratch_path("second.bin");
  static const std::string copy_all_path = fuzz::scratch_path("copy_all.bin");
  static const std::string copy_some_path = fuzz::scratch_path("copy_some.bin");
  static const std::string merged_path = fuzz::scratch_path("merged.bin");
  fuzz::write_file(first_path, first_bytes);
  fuzz::write_file(second_path, second_bytes);

  auto first = PulseFileReader::open(first_path);
  auto second = PulseFileReader::open(second_path);

  if (first) {
    const std::vector<std::uint64_t> all = unique_apertures(*first);
    if (first->copy_apertures(all, copy_all_path)) check_copy(*first, all, copy_all_path);

    std::vector<std::uint64_t> some;
    for (std::size_t k = 0; k < all.size(); ++k) {
      if ((selector >> (k % 7) & 1) != 0) some.push_back(all[k]);
    }
    const bool add_absent = (selector & 0x80) != 0 && (all.empty() || all.back() < UINT32_MAX);
    if (add_absent) some.push_back(all.empty() ? 0 : all.back() + 1);
    const auto copied = first->copy_apertures(some, copy_some_path);
    if (copied && add_absent) invariant_failed("an aperture the file lacks was copied");
    if (copied) check_copy(*first, some, copy_some_path);

    // Writing over the file being read would destroy it before it is read.
    if (first->copy_apertures(all, first_path)) invariant_failed("a copy overwrote its own source");
  }

  std::vector<const PulseFileReader*> inputs;
  if (first) inputs.push_back(&*first);
  if (second) inputs.push_back(&*second);
  ::unlink(merged_path.c_str());
  if (merge_readers(inputs, merged_path)) {
    check_merge(inputs, merged_path);
  } else {
    check_partial_merge(merged_path);
  }
  if (inputs.empty() && ::access(merged_path.c_str(), F_OK) == 0) {
    invariant_failed("a merge of nothing created a file");
  }
  return 0;
}
