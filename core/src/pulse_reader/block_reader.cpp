/*
 * Locates an aperture's block and streams its records. read_block_header turns the index lookup
 * and the block's fixed header into ApertureDetails, after checking that the announced records fit
 * within the file. for_each_record_chunk then reads those records through one reused buffer of at
 * most kRecordsPerChunk records. It hands each piece, with the position of its first record, to
 * the visitor until the records run out or the visitor returns false.
 */
#include "pulse_reader/block_reader.h"

#include <algorithm>
#include <array>

#include "common/column_buffer.h"
#include "pulse_reader/headers/block_layout.h"

namespace vek {
namespace {

// Records per piece: 1 MiB, read straight into a buffer that stays in cache.
constexpr std::uint64_t kRecordsPerChunk = 65536;

}  // namespace

Result<ApertureDetails> read_block_header(const PulseFileReader& reader, std::uint64_t aperture) {
  VEK_TRY_ASSIGN(const std::uint64_t offset, reader.lookup_offset(aperture));
  std::array<std::byte, kBlockHeaderBytes> bytes{};
  VEK_TRY(reader.file().read_exact_at(offset, bytes));
  const ApertureBlockHeader header = parse_block_header(bytes);
  // A count that overruns the file fails here, before anything is sized by it.
  VEK_TRY(reader.file().check_readable(offset + kBlockHeaderBytes,
                                       std::uint64_t{header.record_count} * kRecordBytes));
  return ApertureDetails{offset, header.aperture_x, header.aperture_y, header.aperture_index,
                         header.record_count};
}

Status for_each_record_chunk(
    const PulseFileReader& reader, const ApertureDetails& details,
    const std::function<bool(std::span<const std::byte>, std::uint64_t)>& visit) {
  const std::uint64_t first_record = details.aperture_byteloc + kBlockHeaderBytes;
  const std::uint64_t count = details.record_count;
  VEK_TRY_ASSIGN(auto buffer, ColumnBuffer<std::byte>::allocate(std::min(count, kRecordsPerChunk) *
                                                                kRecordBytes));
  for (std::uint64_t done = 0; done < count;) {
    // With 150000 records, the pieces are 65536, 65536 and 18928, each read at first_record + done
    // * kRecordBytes.
    const std::uint64_t piece = std::min(count - done, kRecordsPerChunk);
    const std::span<std::byte> bytes(buffer.data(), piece * kRecordBytes);
    VEK_TRY(reader.file().read_exact_at(first_record + done * kRecordBytes, bytes));
    // Stopping early still returns success, so a caller must note for itself why it stopped.
    if (!visit(bytes, done)) break;
    done += piece;
  }
  return {};
}

}  // namespace vek
