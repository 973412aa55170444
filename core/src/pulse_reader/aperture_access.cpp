/*
 * Reads one aperture's block record by record. The block header is found through the reader's
 * offset lookup. The stored records after it are read in one piece and decoded one at a time.
 * Pulses are then derived from the decoded records and, when filter settings are given, narrowed
 * by selection. The first failing step's error is passed up as the result.
 */
#include "pulse_reader/aperture_access.h"

#include <array>
#include <new>

#include "common/os_error.h"
#include "pulse_filter/select_pulses.h"
#include "pulse_reader/records/pulse_derivation.h"
#include "pulse_reader/records/record_decoder.h"

namespace vek {
namespace {

constexpr const char* kTooManyRecords = "Not enough memory for the records of the block: ";

// The records follow this header directly, at offset + kBlockHeaderBytes, which is where
// read_aperture_records reads them.
Result<ApertureDetails> read_block_header(const PulseFileReader& reader, std::uint64_t aperture) {
  VEK_TRY_ASSIGN(const std::uint64_t offset, reader.lookup_offset(aperture));
  std::array<std::byte, kBlockHeaderBytes> bytes{};
  VEK_TRY(reader.file().read_exact_at(offset, bytes));
  const ApertureBlockHeader header = parse_block_header(bytes);
  return ApertureDetails{offset, header.aperture_x, header.aperture_y, header.aperture_index,
                         header.record_count};
}

}  // namespace

Result<ApertureRecords> read_aperture_records(const PulseFileReader& reader,
                                              std::uint64_t aperture) {
  VEK_TRY_ASSIGN(const ApertureDetails details, read_block_header(reader, aperture));
  // The record bytes are checked against the file before anything is sized
  // by the stored count, which a damaged block may inflate.
  VEK_TRY_ASSIGN(const auto bytes,
                 reader.file().read_vector_at(details.aperture_byteloc + kBlockHeaderBytes,
                                              std::uint64_t{details.record_count} * kRecordBytes));
  ApertureRecords result{{}, details};
  try {
    // The read above has already bounded record_count by the file's size, yet the vector may still
    // be too large to allocate, so bad_alloc is turned into an error.
    result.records.resize(details.record_count);
  } catch (const std::bad_alloc&) {
    return fail(Error::with(kTooManyRecords, details.record_count));
  }
  const EncodingRecords& encodings = reader.encoding_records();
  const std::span<const std::byte> all(bytes);
  // Record i takes the kRecordBytes starting at byte i * kRecordBytes; bytes holds exactly
  // record_count records, so every slice stays in range.
  for (std::size_t i = 0; i < result.records.size(); ++i) {
    result.records[i] =
        decode_record(all.subspan(i * kRecordBytes).first<kRecordBytes>(), encodings, i);
  }
  return result;
}

Result<AperturePulses> read_aperture_pulses(const PulseFileReader& reader, std::uint64_t aperture,
                                            const std::optional<PulseFilterSettings>& settings) {
  VEK_TRY_ASSIGN(const ApertureRecords records, read_aperture_records(reader, aperture));
  AperturePulses result{derive_pulses(records.records, reader.fps()), records.details};
  if (settings) {
    // Selection replaces the derived pulses with the kept ones; if it fails, the whole read fails
    // and no partial pulses are returned.
    VEK_TRY_ASSIGN(result.pulses, select_pulses(result.pulses, *settings, reader.fps()));
  }
  return result;
}

}  // namespace vek
