#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <vector>

#include "common/block_copier.h"
#include "common/file_name.h"
#include "common/os_error.h"
#include "common/output_file.h"
#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/pulse_file_reader.h"

namespace vek {
namespace {

constexpr const char* kIntoSource = "The destination is the file being read: ";
constexpr const char* kBadDataOffset = "Invalid data offset: ";
constexpr const char* kNoMemory = "Not enough memory to read bytes: ";
constexpr const char* kTooLarge = "The copied apertures exceed the largest file offset";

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
Status refuse_source_as_destination(const PulseFileReader& reader, const std::string& file_name) {
  VEK_TRY(check_file_name(file_name));
  struct stat info{};
  if (::stat(file_name.c_str(), &info) != 0) return {};
  VEK_TRY_ASSIGN(const FileIdentity source, reader.file().identity());
  if (source == FileIdentity{info.st_dev, info.st_ino}) {
    return fail(std::string(kIntoSource) + file_name);
  }
  return {};
}

// Blocks that lie back to back in the source are copied as one run.
Status copy_blocks(const InputFile& file, OutputFile& out, std::span<const PlannedBlock> plan) {
  BlockCopier copier(file, out);
  for (const auto& block : plan) VEK_TRY(copier.copy(block.source_offset, block.length));
  return copier.flush();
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
  header.index_offset =
      plan.empty() ? header_.data_offset : plan.back().new_offset + plan.back().length;
  VEK_TRY(out.write(serialize_header(header)));

  VEK_TRY_ASSIGN(const auto leading,
                 file_.read_vector_at(kHeaderBytes, header_.data_offset - kHeaderBytes));
  VEK_TRY(out.write(leading));

  // The copy once staged its largest block in memory and refused a block it
  // had no memory for; callers rely on that refusal, so it stays, checked by
  // reserving (never touching, at once freeing) as much address space.
  std::uint64_t largest = 0;
  for (const auto& block : plan) largest = std::max(largest, block.length);
  VEK_TRY_ASSIGN(const std::uint64_t source_size, file_.size());
  const std::uint64_t capacity =
      plan.empty() ? 0 : OutputFile::kOutputBufferBytes + std::min(largest, source_size);
  void* reserved = ::operator new(static_cast<std::size_t>(capacity), std::nothrow);
  if (reserved == nullptr) return fail(Error::with(kNoMemory, capacity));
  ::operator delete(reserved);
  VEK_TRY(copy_blocks(file_, out, plan));
  VEK_TRY(write_index(out, plan));
  return out.close();
}

}  // namespace vek
