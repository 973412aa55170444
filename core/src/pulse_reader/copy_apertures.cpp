#include "pulse_reader/pulse_file_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "common/file_name.h"
#include "common/os_error.h"
#include "common/output_file.h"
#include "pulse_reader/headers/block_layout.h"

namespace vek {
namespace {

constexpr const char* kIntoSource = "The destination is the file being read: ";
constexpr const char* kBadDataOffset = "Invalid data offset: ";
constexpr const char* kTooLarge = "The copied apertures exceed the largest file offset";
constexpr const char* kNoMemory = "Not enough memory to read bytes: ";

struct PlannedBlock {
  std::uint64_t aperture = 0;
  std::uint64_t source_offset = 0;
  std::uint64_t length = 0;
  std::uint64_t new_offset = 0;
};

// Everything the copy writes is known before the destination is created, so a
// bad request leaves no file behind.
Result<std::vector<PlannedBlock>> plan_blocks(const PulseFileReader& reader,
                                              std::span<const std::uint64_t> sorted) {
  std::vector<PlannedBlock> plan;
  plan.reserve(sorted.size());
  std::uint64_t position = reader.header().data_offset;
  for (const std::uint64_t aperture : sorted) {
    VEK_TRY_ASSIGN(const std::uint64_t offset, reader.lookup_offset(aperture));
    std::array<std::byte, kBlockHeaderBytes> bytes{};
    VEK_TRY(reader.file().read_exact_at(offset, bytes));
    const std::uint64_t length = parse_block_header(bytes).block_bytes();
    plan.push_back(PlannedBlock{aperture, offset, length, position});
    if (length > std::numeric_limits<std::uint64_t>::max() - position) return fail(kTooLarge);
    position += length;
  }
  return plan;
}

// Truncating the file the reader has open would destroy the source before
// its blocks are read, whatever path (link, other spelling) names it.
Status refuse_source_as_destination(const PulseFileReader& reader,
                                    const std::string& file_name) {
  VEK_TRY(check_file_name(file_name));
  struct stat info {};
  if (::stat(file_name.c_str(), &info) != 0) return {};
  VEK_TRY_ASSIGN(const FileIdentity source, reader.file().identity());
  if (source == FileIdentity{info.st_dev, info.st_ino}) {
    return fail(std::string(kIntoSource) + file_name);
  }
  return {};
}

// Blocks are read back to back into `staging` and written once at least a
// whole output buffer has gathered: such a write goes straight to the file
// instead of being copied into the output buffer first. What was gathered
// before a failed read is still written, so the partial file is the same as
// if each block had been written on its own.
Status copy_blocks(const InputFile& file, OutputFile& out, std::span<const PlannedBlock> plan,
                   std::span<std::byte> staging, std::uint64_t largest_readable) {
  std::size_t used = 0;
  for (const auto& block : plan) {
    const Status read =
        block.length <= largest_readable
            ? file.read_exact_at(block.source_offset, staging.subspan(used, block.length))
            : Status(fail(kUnexpectedEof));
    if (!read) {
      (void)out.write(staging.first(used));
      return read;
    }
    used += block.length;
    if (used >= OutputFile::kOutputBufferBytes) {
      VEK_TRY(out.write(staging.first(used)));
      used = 0;
    }
  }
  return out.write(staging.first(used));
}

Status write_index(OutputFile& out, std::span<const PlannedBlock> plan) {
  VEK_TRY(out.write(index_magic_bytes()));
  for (const auto& block : plan) {
    const IndexEntry entry{static_cast<std::uint32_t>(block.aperture), block.new_offset};
    VEK_TRY(out.write(serialize_index_entry(entry)));
  }
  return {};
}

}  // namespace

Status PulseFileReader::copy_apertures(std::span<const std::uint64_t> apertures,
                                       const std::string& file_name) const {
  // Each aperture is written once, so that the index lists it once.
  std::vector<std::uint64_t> sorted(apertures.begin(), apertures.end());
  std::ranges::sort(sorted);
  sorted.erase(std::ranges::unique(sorted).begin(), sorted.end());

  if (header_.data_offset < kHeaderBytes) {
    return fail(Error::with(kBadDataOffset, header_.data_offset));
  }
  VEK_TRY_ASSIGN(const std::vector<PlannedBlock> plan, plan_blocks(*this, sorted));
  VEK_TRY(refuse_source_as_destination(*this, file_name));

  VEK_TRY_ASSIGN(OutputFile out, OutputFile::create(file_name));
  PulseFileHeader header = header_;
  header.aperture_count = plan.size();
  header.index_offset = plan.empty() ? header_.data_offset
                                     : plan.back().new_offset + plan.back().length;
  VEK_TRY(out.write(serialize_header(header)));

  VEK_TRY_ASSIGN(const auto leading,
                 file_.read_vector_at(kHeaderBytes, header_.data_offset - kHeaderBytes));
  VEK_TRY(out.write(leading));

  // A block longer than the whole source cannot be read, so the staging
  // buffer never needs more than the source's size beyond a write buffer,
  // whatever a record count claims.
  std::uint64_t largest = 0;
  for (const auto& block : plan) largest = std::max(largest, block.length);
  VEK_TRY_ASSIGN(const std::uint64_t source_size, file_.size());
  const std::uint64_t readable = std::min(largest, source_size);
  const std::uint64_t capacity = plan.empty() ? 0 : OutputFile::kOutputBufferBytes + readable;
  std::unique_ptr<std::byte[]> staging;
  try {
    staging = std::make_unique_for_overwrite<std::byte[]>(capacity);
  } catch (const std::bad_alloc&) {
    return fail(Error::with(kNoMemory, capacity));
  }
  VEK_TRY(copy_blocks(file_, out, plan, std::span(staging.get(), capacity), readable));

  VEK_TRY(write_index(out, plan));
  return out.close();
}

}  // namespace vek
