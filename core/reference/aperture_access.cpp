/*
 * Reads one aperture as decoded records and as pulses, one record at a time. read_aperture_records
 * reads the block header, sizes the result to its record count, and decodes each chunk that
 * for_each_record_chunk delivers. read_aperture_pulses derives pulses from those records and, when
 * settings are given, replaces them with the selected ones.
 */
#include "reference/aperture_access.h"

#include <new>

#include "pulse_reader/block_reader.h"
#include "reference/decode_record.h"
#include "reference/pulse_derivation.h"
#include "reference/select_pulses.h"

namespace vek {
namespace {

constexpr const char* kTooManyRecords = "Not enough memory for the records of the block: ";

}  // namespace

Result<ApertureRecords> read_aperture_records(const PulseFileReader& reader,
                                              std::uint64_t aperture) {
  VEK_TRY_ASSIGN(const ApertureDetails details, read_block_header(reader, aperture));
  ApertureRecords result{{}, details};
  // record_count comes from the file, so an allocation failure becomes an error rather than an
  // exception.
  try {
    result.records.resize(details.record_count);
  } catch (const std::bad_alloc&) {
    return fail(Error::with(kTooManyRecords, details.record_count));
  }
  const RecordDecoder decoder(reader.encoding_records());
  VEK_TRY(for_each_record_chunk(
      reader, details, [&](std::span<const std::byte> bytes, std::uint64_t first) {
        // `first` is the block position of the chunk's first record, so records land at their
        // block index.
        for (std::size_t i = 0; i * kRecordBytes < bytes.size(); ++i) {
          result.records[first + i] = decode_record(
              bytes.subspan(i * kRecordBytes).first<kRecordBytes>(), decoder, first + i);
        }
        return true;
      }));
  return result;
}

Result<AperturePulses> read_aperture_pulses(const PulseFileReader& reader, std::uint64_t aperture,
                                            const std::optional<PulseFilterSettings>& settings) {
  VEK_TRY_ASSIGN(const ApertureRecords records, read_aperture_records(reader, aperture));
  AperturePulses result{derive_pulses(records.records, reader.fps()), records.details};
  if (settings) {
    VEK_TRY_ASSIGN(result.pulses, select_pulses(result.pulses, *settings, reader.fps()));
  }
  return result;
}

}  // namespace vek
