/*
 * Checks PulseFileReader::open on files built by PulseFileBuilder, then truncated, patched or
 * given chosen metadata text. The failure cases follow the order in which open reads the file:
 * header, encoding records, metadata, then the aperture index. Each expects the message from the
 * first step that fails, and every short read gives the same end-of-file message. Successful opens
 * are checked for what the reader exposes: frame rate, the trimmed flag, raw metadata, header
 * fields, the aperture list and block offsets. Duration is looked up at open but only required
 * when duration_s is called.
 */
#include "pulse_reader/pulse_file_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::BuiltFile;
using testing::patch_le;
using testing::pulse_record;
using testing::PulseFileBuilder;
using testing::TempDir;
using testing::TestBlock;

// Three blocks for apertures 5, 7 and 9, the middle one empty, so the index has several entries to
// check for order.
PulseFileBuilder three_apertures() {
  PulseFileBuilder builder;
  builder.block(TestBlock{5, 1, 2, {pulse_record(1, 2)}})
      .block(TestBlock{7, 3, 4, {}})
      .block(TestBlock{9, 5, 6, {pulse_record(3, 4), pulse_record(5, 6)}});
  return builder;
}

// One way open can fail: make builds the file bytes, and message is the exact error expected.
struct OpenFailure {
  const char* name;
  std::function<std::vector<std::byte>()> make;
  std::string message;
};

std::vector<std::byte> with_metadata(std::string text) {
  return three_apertures().metadata(std::move(text)).build().bytes;
}

// Builds the default three-aperture file and overwrites one little-endian 64-bit field; the cases
// below use offset 8 for the entry count and 40 for the index offset.
std::vector<std::byte> patched_u64(std::size_t offset, std::uint64_t value) {
  auto bytes = three_apertures().build().bytes;
  patch_le<std::uint64_t>(bytes, offset, value);
  return bytes;
}

// resize zero-fills when size is larger than the built length.
std::vector<std::byte> truncated(std::size_t size) {
  auto bytes = three_apertures().build().bytes;
  bytes.resize(size);
  return bytes;
}

class OpenFailures : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailures, ReportTheirMessage) {
  TempDir dir;
  const std::string path = dir.write("pulses.bin", GetParam().make());
  EXPECT_ERROR(PulseFileReader::open(path), GetParam().message);
}

// Each short read reports this same message, whichever part was cut off.
const std::string kEof = "failed to fill whole buffer";
const std::string kFps = "Missing or invalid 'fps' field in metadata";

INSTANTIATE_TEST_SUITE_P(
    InOrderOfOpening, OpenFailures,
    ::testing::Values(
        OpenFailure{"empty_file", [] { return std::vector<std::byte>{}; }, kEof},
        OpenFailure{"short_header", [] { return truncated(47); }, kEof},
        OpenFailure{"bad_magic",
                    [] {
                      // The magic is checked before anything past the header is read, so the
                      // length here does not matter.
                      auto bytes = truncated(1000);
                      bytes[0] = std::byte{'X'};
                      return bytes;
                    },
                    "Pulse file header is invalid!"},
        OpenFailure{"short_encoding_records", [] { return truncated(79); }, kEof},
        OpenFailure{"metadata_longer_than_file",
                    [] {
                      auto bytes = three_apertures().build().bytes;
                      // A metadata length of 0xFFFFFFFF runs past the end of the file and fails as
                      // a short read.
                      patch_le<std::uint32_t>(bytes, 16, 0xFFFFFFFF);
                      return bytes;
                    },
                    kEof},
        OpenFailure{"metadata_not_utf8", [] { return with_metadata("\xFF"); },
                    "Failed to parse metadata as UTF-8: invalid utf-8 sequence of 1 bytes from "
                    "index 0"},
        OpenFailure{"metadata_empty", [] { return with_metadata(""); },
                    "Failed to parse metadata JSON: EOF while parsing a value at line 1 column 0"},
        OpenFailure{"metadata_trailing", [] { return with_metadata(R"({"fps":1}x)"); },
                    "Failed to parse metadata JSON: trailing characters at line 1 column 10"},
        OpenFailure{"metadata_array", [] { return with_metadata("[1,2]"); }, kFps},
        OpenFailure{"fps_string", [] { return with_metadata(R"({"fps":"30"})"); }, kFps},
        OpenFailure{"fps_nested", [] { return with_metadata(R"({"a":{"fps":30}})"); }, kFps},
        // The metadata is examined before the index is read.
        OpenFailure{"fps_missing_and_bad_index",
                    [] {
                      auto built = three_apertures().metadata("{}").build();
                      // Zeroing the index's first byte would break it if the index were reached.
                      built.bytes[built.index_offset] = std::byte{0};
                      return built.bytes;
                    },
                    kFps},
        OpenFailure{"index_beyond_file", [] { return patched_u64(40, 1u << 30); }, kEof},
        OpenFailure{"index_offset_beyond_any_file", [] { return patched_u64(40, ~0ull); },
                    "Invalid argument (os error 22)"},
        OpenFailure{"index_magic",
                    [] {
                      auto built = three_apertures().build();
                      // Points the index offset 16 bytes early, where the magic is not found.
                      return patched_u64(40, built.index_offset - 16);
                    },
                    "Index magic number mismatch"},
        OpenFailure{"more_entries_than_file", [] { return patched_u64(8, 4); }, kEof},
        OpenFailure{"entry_count_overflows", [] { return patched_u64(8, ~0ull / 6); }, kEof},
        OpenFailure{"entries_descending",
                    [] {
                      // Raising a stored aperture number to 10 puts it above the 9 that follows,
                      // and the error names that next aperture.
                      auto built = three_apertures().build();
                      patch_le<std::uint32_t>(built.bytes, built.index_offset + 8, 10);
                      return built.bytes;
                    },
                    "Aperture index entries are not in ascending order at aperture index: 9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PulseFileReader, MissingFileReportsTheSystemError) {
  TempDir dir;
  EXPECT_ERROR(PulseFileReader::open(dir.path("absent.bin")),
               "No such file or directory (os error 2)");
  // An empty name gives the directory itself, which open refuses with the system's EISDIR message.
  EXPECT_ERROR(PulseFileReader::open(dir.path("")), "Is a directory (os error 21)");
}

TEST(PulseFileReader, OpensWithEverythingRead) {
  TempDir dir;
  // The options array lists trim_boundary_frames among other strings, which is enough to set
  // trimmed.
  const BuiltFile built =
      three_apertures()
          .metadata(R"({"fps":30,"pulseCaller":{"options":["x","trim_boundary_frames"]}})")
          .gap(5)
          .build();
  auto reader = PulseFileReader::open(dir.write("p.bin", built.bytes));
  ASSERT_OK(reader);
  EXPECT_EQ(reader->fps(), 30.0f);
  EXPECT_TRUE(reader->trimmed());
  EXPECT_EQ(reader->metadata_text(),
            R"({"fps":30,"pulseCaller":{"options":["x","trim_boundary_frames"]}})");
  EXPECT_EQ(reader->header().aperture_count, 3u);
  EXPECT_EQ(reader->header().data_offset, built.data_offset);
  EXPECT_EQ(std::vector<std::uint64_t>(reader->apertures().begin(), reader->apertures().end()),
            (std::vector<std::uint64_t>{5, 7, 9}));
  // lookup_offset finds aperture 9 at the offset the builder recorded for the third block.
  EXPECT_EQ(reader->lookup_offset(9).value(), built.block_offsets[2]);
}

struct FpsAndTrim {
  const char* metadata;
  float fps;
  bool trimmed;
};

class Metadata : public ::testing::TestWithParam<FpsAndTrim> {};

// Built without blocks, so the aperture list is empty. The cases show that fps may be negative or
// zero, that trimmed needs options to be an array holding the string itself, that a number too
// large for float becomes infinity, and that a repeated key takes its last value.
TEST_P(Metadata, GivesFrameRateAndTrimmedFlag) {
  TempDir dir;
  auto reader = PulseFileReader::open(
      dir.write("p.bin", PulseFileBuilder().metadata(GetParam().metadata).build().bytes));
  ASSERT_OK(reader);
  EXPECT_EQ(reader->fps(), GetParam().fps);
  EXPECT_EQ(reader->trimmed(), GetParam().trimmed);
  EXPECT_TRUE(reader->apertures().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Metadata,
    ::testing::Values(
        FpsAndTrim{R"({"fps":30})", 30.0f, false},
        FpsAndTrim{R"({"fps":-2.5,"pulseCaller":{}})", -2.5f, false},
        FpsAndTrim{R"({"fps":0,"pulseCaller":{"options":"trim_boundary_frames"}})", 0.0f, false},
        FpsAndTrim{R"({"fps":0.1,"pulseCaller":{"options":["trim_boundary_frames"]}})", 0.1f, true},
        FpsAndTrim{R"({"fps":1e300,"pulseCaller":{"options":[["trim_boundary_frames"]]}})",
                   std::numeric_limits<float>::infinity(), false},
        FpsAndTrim{R"({"fps":1,"fps":2})", 2.0f, false}));

// The duration is looked up at opening but required only when asked for, so a
// file without one opens (copying and merging do not need it).
struct Duration {
  const char* metadata;
  // Empty means duration_s is expected to return the missing-field error.
  std::optional<float> seconds;
};

class RunDuration : public ::testing::TestWithParam<Duration> {};

// Any JSON number is accepted, and 1e300 becomes infinity as a float; a string, or a duration
// nested under another key, counts as missing.
TEST_P(RunDuration, IsTheNumberOrTheMissingError) {
  TempDir dir;
  auto reader = PulseFileReader::open(
      dir.write("p.bin", PulseFileBuilder().metadata(GetParam().metadata).build().bytes));
  ASSERT_OK(reader);
  if (GetParam().seconds) {
    ASSERT_OK(reader->duration_s());
    EXPECT_EQ(reader->duration_s().value(), *GetParam().seconds);
  } else {
    EXPECT_ERROR(reader->duration_s(), "Missing or invalid 'duration' field in metadata");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunDuration,
                         ::testing::Values(Duration{R"({"fps":1,"duration":2.5})", 2.5f},
                                           Duration{R"({"fps":1,"duration":600})", 600.0f},
                                           Duration{R"({"fps":1,"duration":1e300})",
                                                    std::numeric_limits<float>::infinity()},
                                           Duration{R"({"fps":1})", std::nullopt},
                                           Duration{R"({"fps":1,"duration":"10"})", std::nullopt},
                                           Duration{R"({"fps":1,"run":{"duration":10}})",
                                                    std::nullopt}));

}  // namespace
}  // namespace vek

namespace vek {
namespace {

TEST(PulseFileReader, FileNameWithNulByteIsRefused) {
  testing::TempDir dir;
  const std::string path = dir.write("p.bin", testing::PulseFileBuilder().build().bytes);
  // std::string("\0x", 2) appends a NUL then an x, so the name holds a NUL inside it, which a C
  // path string cannot carry.
  EXPECT_ERROR(PulseFileReader::open(path + std::string("\0x", 2)),
               "File name contains a NUL byte");
}

}  // namespace
}  // namespace vek
