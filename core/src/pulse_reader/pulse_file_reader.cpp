/*
 * Opens a pulse file and loads all it needs up front: PulseFileReader::open reads and validates
 * the header, reads the encoding records after it, reads and UTF-8-checks the metadata text and
 * parses it as JSON, takes the frame rate, duration and trim option from the metadata, and builds
 * the aperture index from the index region. Any step's failure ends the open with that step's
 * error, so an opened reader has passed every step. The frame rate is required, while a missing
 * duration only fails later, in duration_s.
 */
#include "pulse_reader/pulse_file_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>

#include "common/byte_order.h"
#include "common/os_error.h"
#include "json/json_reader.h"
#include "json/utf8_check.h"

namespace vek {
namespace {

constexpr const char* kBadUtf8 = "Failed to parse metadata as UTF-8: ";
constexpr const char* kBadJson = "Failed to parse metadata JSON: ";
constexpr const char* kBadFps = "Missing or invalid 'fps' field in metadata";
constexpr const char* kBadDuration = "Missing or invalid 'duration' field in metadata";
constexpr const char* kBadIndexMagic = "Index magic number mismatch";

constexpr std::uint64_t kEncodingRecordsOffset = kHeaderBytes;
// A multiple of the entry size.
constexpr std::uint64_t kIndexChunkBytes = kIndexEntryBytes * 16384;
// The metadata starts after the 48-byte header and 8 × 4 bytes of encoding records, at byte 80.
constexpr std::uint64_t kMetadataOffset =
    kEncodingRecordsOffset + kEncodingRecordCount * kEncodingRecordBytes;

Result<PulseFileHeader> read_header(const InputFile& file) {
  std::array<std::byte, kHeaderBytes> bytes{};
  VEK_TRY(file.read_exact_at(0, bytes));
  PulseFileHeader header = parse_header(bytes);
  VEK_TRY(validate_header(header));
  return header;
}

Result<EncodingRecords> read_encoding_records(const InputFile& file) {
  std::array<std::byte, kEncodingRecordCount * kEncodingRecordBytes> bytes{};
  VEK_TRY(file.read_exact_at(kEncodingRecordsOffset, bytes));
  return parse_encoding_records(bytes);
}

Result<std::string> read_metadata_text(const InputFile& file, std::uint32_t length) {
  VEK_TRY_ASSIGN(const auto bytes, file.read_vector_at(kMetadataOffset, length));
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto valid = check_utf8(text); !valid) {
    return fail(std::string(kBadUtf8) + valid.error().message());
  }
  return text;
}

Result<float> frame_rate(const JsonValue& metadata) {
  const JsonValue* fps = metadata.find("fps");
  // A missing key and a value as_double cannot give both end in kBadFps.
  const std::optional<double> value = fps ? fps->as_double() : std::nullopt;
  if (!value) return fail(kBadFps);
  return static_cast<float>(*value);
}

std::optional<float> run_duration_s(const JsonValue& metadata) {
  const JsonValue* duration = metadata.find("duration");
  const std::optional<double> value = duration ? duration->as_double() : std::nullopt;
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

bool boundary_frames_trimmed(const JsonValue& metadata) {
  const JsonValue* caller = metadata.find("pulseCaller");
  const JsonValue* options = caller ? caller->find("options") : nullptr;
  const auto* list = options ? options->get_if<JsonArray>() : nullptr;
  if (list == nullptr) return false;
  // Only string elements are compared; elements of other types are skipped rather than failing.
  for (const auto& option : *list) {
    const auto* text = option.get_if<std::string>();
    if (text != nullptr && *text == "trim_boundary_frames") return true;
  }
  return false;
}

Result<ApertureIndex> read_index(const InputFile& file, const PulseFileHeader& header) {
  std::array<std::byte, kIndexMagicBytes> magic{};
  VEK_TRY(file.read_exact_at(header.index_offset, magic));
  if (load_le<std::uint64_t>(magic, 0) != kIndexMagic) return fail(kBadIndexMagic);

  // A count whose entries could not fit in any file fails as the read would.
  if (header.aperture_count > std::numeric_limits<std::uint64_t>::max() / kIndexEntryBytes) {
    return fail(kUnexpectedEof);
  }
  const std::uint64_t start = header.index_offset + kIndexMagicBytes;
  // The division check above keeps this product from wrapping, and check_readable fails before any
  // chunk is allocated when the file is shorter than the index.
  const std::uint64_t length = header.aperture_count * kIndexEntryBytes;
  VEK_TRY(file.check_readable(start, length));
  // A count of 0 gives the default index, on which every lookup fails.
  if (length == 0) return ApertureIndex{};

  // The entries are read in chunks and built into the index as they come, so
  // that opening holds no copy of the whole index besides the index itself.
  std::array<std::byte, kIndexEntryBytes> last{};
  // The last entry's aperture gives the builder its upper bound before any entry is added, which
  // it needs to size the dense table or choose the sparse form.
  VEK_TRY(file.read_exact_at(start + length - kIndexEntryBytes, last));
  // Example: 20,000 entries make 240,000 bytes, over the 196,608-byte chunk, so the loop reads
  // 196,608 then 43,392 bytes; both are multiples of 12, so add_packed always gets whole entries.
  const auto chunk_bytes = static_cast<std::size_t>(std::min(length, kIndexChunkBytes));
  auto chunk = std::make_unique_for_overwrite<std::byte[]>(chunk_bytes);
  std::optional<ApertureIndexBuilder> builder;
  for (std::uint64_t done = 0; done < length;) {
    const auto piece =
        std::span(chunk.get(), static_cast<std::size_t>(std::min(length - done, kIndexChunkBytes)));
    VEK_TRY(file.read_exact_at(start + done, piece));
    // Started once, from the first chunk's first aperture, which is the first entry of the whole
    // index.
    if (!builder) {
      VEK_TRY_ASSIGN(builder, ApertureIndexBuilder::start(load_le<std::uint32_t>(piece, 0),
                                                          load_le<std::uint32_t>(last, 0),
                                                          header.aperture_count));
    }
    VEK_TRY(builder->add_packed(piece));
    done += piece.size();
  }
  // length is above 0 here, so the loop ran at least once and builder holds a value.
  return std::move(*builder).finish();
}

}  // namespace

Result<PulseFileReader> PulseFileReader::open(const std::string& file_name) {
  VEK_TRY_ASSIGN(InputFile file, InputFile::open(file_name));
  PulseFileReader reader(std::move(file));
  // Order matters: the metadata read needs header_.metadata_length, and read_index needs the
  // header's offsets and count.
  VEK_TRY_ASSIGN(reader.header_, read_header(reader.file_));
  VEK_TRY_ASSIGN(reader.encodings_, read_encoding_records(reader.file_));
  VEK_TRY_ASSIGN(reader.metadata_text_,
                 read_metadata_text(reader.file_, reader.header_.metadata_length));

  auto parsed = parse_json(reader.metadata_text_);
  if (!parsed) return fail(std::string(kBadJson) + parsed.error().message());
  reader.metadata_ = std::move(parsed).value();

  VEK_TRY_ASSIGN(reader.fps_, frame_rate(reader.metadata_));
  reader.trimmed_ = boundary_frames_trimmed(reader.metadata_);
  reader.duration_s_ = run_duration_s(reader.metadata_);
  VEK_TRY_ASSIGN(reader.index_, read_index(reader.file_, reader.header_));
  return reader;
}

Result<float> PulseFileReader::duration_s() const {
  if (!duration_s_) return fail(kBadDuration);
  return *duration_s_;
}

}  // namespace vek
