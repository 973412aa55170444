#include "pulse_reader/merge_readers.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <vector>

#include "common/block_copier.h"
#include "common/file_name.h"
#include "common/output_file.h"
#include "json/json_writer.h"
#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/headers/encoding_record.h"

namespace vek {
namespace {

constexpr const char* kNoInputs = "No pulse files provided";
constexpr const char* kExistsPrefix = "File ";
constexpr const char* kExistsSuffix = " already exists";
constexpr const char* kMissingOrInvalid = " missing or invalid";
constexpr const char* kBadDataOffset = "Invalid data offset: ";
constexpr const char* kMetadataTooLong = "Merged metadata is too long: ";
constexpr const char* kPastDataOffset = "Stream position exceeds new data offset";
constexpr const char* kPositionMismatch = "Stream position mismatch";
constexpr const char* kBadApertureInBlocks = "Invalid aperture index encountered: ";
constexpr const char* kBadApertureInIndex = "Invalid aperture index: ";

constexpr std::uint64_t kDataAlignment = 16;

// Only a non-negative integer literal at the top level counts; 10.0 or "10"
// means the file was not written the way the merge assumes.
Result<std::uint64_t> metadata_count(const PulseFileReader& reader, std::string_view key) {
  const JsonValue* value = reader.metadata().find(key);
  const auto* count = value ? value->get_if<std::uint64_t>() : nullptr;
  if (count == nullptr) return fail(Error::internal(std::string(key) + kMissingOrInvalid));
  return *count;
}

struct Survey {
  std::uint64_t aperture_count = 0;
  std::uint64_t valid_wells = 0;
  std::uint64_t valid_wells_left = 0;
  std::uint64_t valid_wells_right = 0;
  std::uint64_t rows = 0;
  std::uint64_t roi_first_col = 0;
  std::uint64_t roi_end_col = 0;
  std::uint64_t data_size = 0;
};

Result<Survey> survey_inputs(std::span<const PulseFileReader* const> readers) {
  Survey survey;
  for (std::size_t k = 0; k < readers.size(); ++k) {
    const PulseFileReader& reader = *readers[k];
    survey.aperture_count += reader.header().aperture_count;
    VEK_TRY_ASSIGN(const std::uint64_t valid_wells, metadata_count(reader, "validWells"));
    VEK_TRY_ASSIGN(const std::uint64_t left, metadata_count(reader, "validWellsLeft"));
    VEK_TRY_ASSIGN(const std::uint64_t right, metadata_count(reader, "validWellsRight"));
    VEK_TRY_ASSIGN(const std::uint64_t rows, metadata_count(reader, "rows"));
    VEK_TRY_ASSIGN(const std::uint64_t roi_offset_col, metadata_count(reader, "roi_offset_col"));
    VEK_TRY_ASSIGN(const std::uint64_t roi_cols, metadata_count(reader, "roi_cols"));
    survey.valid_wells += valid_wells;
    survey.valid_wells_left += left;
    survey.valid_wells_right += right;
    survey.rows += rows;
    const std::uint64_t end_col = roi_offset_col + roi_cols;
    survey.roi_first_col = k == 0 ? roi_offset_col : std::min(survey.roi_first_col, roi_offset_col);
    survey.roi_end_col = k == 0 ? end_col : std::max(survey.roi_end_col, end_col);
    // A data region that ends before it starts cannot be placed; refusing it
    // here also bounds the zero fill after the metadata by the file's size.
    const PulseFileHeader& header = reader.header();
    if (header.data_offset > header.index_offset) {
      return fail(Error::with(kBadDataOffset, header.data_offset));
    }
    survey.data_size += header.index_offset - header.data_offset;
  }
  return survey;
}

JsonValue merged_metadata(const JsonValue& first, const Survey& survey) {
  JsonValue merged = first;
  // The survey found its keys on this object, so it is one.
  JsonObject& object = *merged.get_if<JsonObject>();
  object["rows"] = survey.rows;
  object["validWells"] = survey.valid_wells;
  object["validWellsLeft"] = survey.valid_wells_left;
  object["validWellsRight"] = survey.valid_wells_right;
  object["roi_cols"] = survey.roi_end_col - survey.roi_first_col;
  object["roi_rows"] = survey.rows;
  object["roi_offset_col"] = survey.roi_first_col;
  return merged;
}

// The first input's gap, re-aligned after the new metadata. Its data offset is
// at most its index offset (survey), which lies inside a file, so nothing here
// overflows. When that offset lies so far inside its own metadata that the
// result would fall below zero, it is clamped to 0 rather than wrapped, so the
// position check refuses it instead of zero-filling towards 2^64.
std::uint64_t merged_data_offset(const PulseFileHeader& first, std::uint64_t text_length) {
  const std::uint64_t grown = first.data_offset + text_length;
  if (grown < first.metadata_length) return 0;
  const std::uint64_t unaligned = grown - first.metadata_length;
  return (unaligned + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
}

// What one input adds to the rows and aperture indices of the inputs after it.
struct Band {
  std::uint32_t rows = 0;
  std::uint32_t apertures = 0;
};

Result<Band> band_of(const PulseFileReader& reader) {
  VEK_TRY_ASSIGN(const std::uint64_t rows, metadata_count(reader, "rows"));
  VEK_TRY_ASSIGN(const std::uint64_t cols, metadata_count(reader, "cols"));
  return Band{static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(rows * cols)};
}

Status expect_length(OutputFile& out, std::uint64_t expected) {
  VEK_TRY(out.flush());
  VEK_TRY_ASSIGN(const std::uint64_t length, out.length_on_disk());
  if (length != expected) return fail(kPositionMismatch);
  return {};
}

Status write_leading_bytes(OutputFile& out, const PulseFileReader& first,
                           const PulseFileHeader& header, std::string_view text) {
  VEK_TRY(out.write(serialize_header(header)));
  std::array<std::byte, kEncodingRecordCount * kEncodingRecordBytes> encodings{};
  VEK_TRY(first.file().read_exact_at(kHeaderBytes, encodings));
  VEK_TRY(out.write(encodings));
  VEK_TRY(out.write(std::as_bytes(std::span(text))));
  VEK_TRY(out.flush());

  VEK_TRY_ASSIGN(const std::uint64_t length, out.length_on_disk());
  if (length > header.data_offset) return fail(kPastDataOffset);
  VEK_TRY(out.write_zeros(header.data_offset - length));
  return expect_length(out, header.data_offset);
}

// Block headers are rewritten; the records after them are copied as they are.
// The blocks must fill the input's data region exactly (the index offsets are
// shifted by region); blocks that overrun it stop the copy at once, so that an
// index listing one block many times cannot make the output many times larger
// than the input.
Status copy_blocks(OutputFile& out, const PulseFileReader& reader, Band shift) {
  BlockCopier copier(reader.file(), out);
  std::uint64_t room = reader.header().index_offset - reader.header().data_offset;
  for (const std::uint64_t aperture : reader.apertures()) {
    auto offset = reader.lookup_offset(aperture);
    if (!offset) {
      return fail(Error::internal(kBadApertureInBlocks + offset.error().message()));
    }
    std::array<std::byte, kBlockHeaderBytes> bytes{};
    VEK_TRY(reader.file().read_exact_at(*offset, bytes));
    ApertureBlockHeader block = parse_block_header(bytes);
    block.aperture_y += shift.rows;
    block.aperture_index += shift.apertures;
    VEK_TRY(out.write(serialize_block_header(block)));

    std::uint64_t at = *offset + kBlockHeaderBytes;
    std::uint64_t left = std::uint64_t{block.record_count} * kRecordBytes;
    if (block.block_bytes() > room) {
      // An input that ends inside the block says so first, as its read would.
      VEK_TRY(reader.file().check_readable(at, left));
      return fail(kPositionMismatch);
    }
    room -= block.block_bytes();
    // Queued in pieces of one output buffer: an input that ends inside the
    // records keeps the whole pieces before its end in the output.
    while (left > 0) {
      const std::uint64_t piece = std::min<std::uint64_t>(left, OutputFile::kOutputBufferBytes);
      VEK_TRY(copier.copy(at, piece));
      at += piece;
      left -= piece;
    }
    VEK_TRY(copier.flush());
  }
  return {};
}

Status write_index(OutputFile& out, std::span<const PulseFileReader* const> readers,
                   std::uint64_t data_offset) {
  VEK_TRY(out.write(index_magic_bytes()));
  std::uint32_t aperture_shift = 0;
  std::uint64_t placement = data_offset;
  for (const PulseFileReader* reader : readers) {
    const PulseFileHeader& header = reader->header();
    const std::uint64_t shift = placement - header.data_offset;
    for (const std::uint64_t aperture : reader->apertures()) {
      auto offset = reader->lookup_offset(aperture);
      if (!offset) {
        return fail(Error::internal(kBadApertureInIndex + offset.error().message()));
      }
      const IndexEntry entry{static_cast<std::uint32_t>(aperture) + aperture_shift,
                             *offset + shift};
      VEK_TRY(out.write(serialize_index_entry(entry)));
    }
    VEK_TRY_ASSIGN(const Band band, band_of(*reader));
    aperture_shift += band.apertures;
    placement += header.index_offset - header.data_offset;
  }
  return {};
}

}  // namespace

Status merge_readers(std::span<const PulseFileReader* const> readers,
                     const std::string& new_file_name) {
  if (readers.empty()) return fail(kNoInputs);
  VEK_TRY(check_file_name(new_file_name));
  struct stat info{};
  if (::lstat(new_file_name.c_str(), &info) == 0) {
    return fail(kExistsPrefix + new_file_name + kExistsSuffix);
  }

  VEK_TRY_ASSIGN(const Survey survey, survey_inputs(readers));
  const PulseFileReader& first = *readers.front();
  const std::string text = write_json(merged_metadata(first.metadata(), survey));
  // The header holds the length in 32 bits; a longer text could not be read back.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(Error::with(kMetadataTooLong, text.size()));
  }

  PulseFileHeader header = first.header();
  header.aperture_count = survey.aperture_count;
  header.metadata_length = static_cast<std::uint32_t>(text.size());
  header.data_offset = merged_data_offset(first.header(), text.size());
  header.index_offset = header.data_offset + survey.data_size;

  VEK_TRY_ASSIGN(OutputFile out, OutputFile::create(new_file_name));
  VEK_TRY(write_leading_bytes(out, first, header, text));

  Band shift;
  for (const PulseFileReader* reader : readers) {
    VEK_TRY(copy_blocks(out, *reader, shift));
    VEK_TRY_ASSIGN(const Band band, band_of(*reader));
    shift.rows += band.rows;
    shift.apertures += band.apertures;
  }
  VEK_TRY(expect_length(out, header.index_offset));

  VEK_TRY(write_index(out, readers, header.data_offset));
  return out.close();
}

}  // namespace vek
