#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/input_file.h"
#include "common/result.h"
#include "json/json_value.h"
#include "pulse_reader/headers/aperture_index.h"
#include "pulse_reader/headers/encoding_record.h"
#include "pulse_reader/headers/pulse_file_header.h"

namespace vek {

// One open pulse file, complete from the moment it exists: validated header,
// encoding records, metadata, frame rate, trimmed flag and aperture index.
// The run's duration is looked up too, but only the tables need it, so a file
// without one still opens (to be copied or merged).
class PulseFileReader {
 public:
  static Result<PulseFileReader> open(const std::string& file_name);

  const PulseFileHeader& header() const { return header_; }
  const EncodingRecords& encoding_records() const { return encodings_; }
  const std::string& metadata_text() const { return metadata_text_; }
  const JsonValue& metadata() const { return metadata_; }
  const ApertureIndex& index() const { return index_; }
  std::span<const std::uint64_t> apertures() const { return index_.apertures(); }
  float fps() const { return fps_; }
  bool trimmed() const { return trimmed_; }
  // The metadata's "duration" in seconds, or the error that it is missing.
  Result<float> duration_s() const;
  const InputFile& file() const { return file_; }

  Result<std::uint64_t> lookup_offset(std::uint64_t aperture) const {
    return index_.lookup_offset(aperture);
  }

  // Writes a new pulse file holding `apertures` (each present in the index).
  Status copy_apertures(std::span<const std::uint64_t> apertures,
                        const std::string& file_name) const;

 private:
  explicit PulseFileReader(InputFile file) : file_(std::move(file)) {}

  InputFile file_;
  PulseFileHeader header_;
  EncodingRecords encodings_;
  std::string metadata_text_;
  JsonValue metadata_;
  ApertureIndex index_;
  float fps_ = 0.0f;
  bool trimmed_ = false;
  std::optional<float> duration_s_;
};

}  // namespace vek
