/*
 * Tests PulseFileReader::copy_apertures, which writes chosen apertures of an open pulse file to a
 * new file. The expected result comes from layout_with, which uses the builder settings of the
 * source but keeps only the chosen blocks. A correct copy must therefore match it byte for byte:
 * header values, leading gap bytes, blocks back to back in ascending aperture order, and the
 * index. Further cases cover replacing a longer existing file, copying a copy, refusing any path
 * that names the source, failures found before the destination is created, a block that fails
 * midway, and a destination that cannot be created.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "pulse_reader/pulse_file_reader.h"
#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::BuiltFile;
using testing::describe_difference;
using testing::patch_le;
using testing::pulse_record;
using testing::PulseFileBuilder;
using testing::read_whole_file;
using testing::TempDir;
using testing::TestBlock;

// Length of the gap before the data; layout_with fills it with 0xE0, 0xE1, ….
constexpr std::size_t kGap = 7;

std::vector<TestBlock> source_blocks() {
  // Aperture 5 has no pulses, so an empty block is copied too.
  return {TestBlock{3, 11, 12, {pulse_record(1, 2), pulse_record(3, 4, -5)}},
          TestBlock{5, 13, 14, {}}, TestBlock{9, 15, 16, {pulse_record(7, 8, 1, 2, 3, 4, 5, 6)}}};
}

// The source's layout holding only `blocks`, which is exactly what a copy of
// those blocks must be: same header values, leading bytes, blocks back to back.
BuiltFile layout_with(const std::vector<TestBlock>& blocks) {
  PulseFileBuilder builder;
  // Every layout shares this metadata, gap, reserved values and encodings, so expected files
  // differ from the source only in their blocks and index.
  builder.metadata(R"({"fps":100.0, "rows":2})")
      .gap(kGap)
      .reserved(0xA1B2C3D4, 0x01020304)
      .encoding(2, 7, 0x13, 500)
      .encoding(7, 1, 2, 3);
  for (const auto& block : blocks) builder.block(block);
  BuiltFile built = builder.build();
  // Gap bytes that are not zero show that the gap is copied, not recreated.
  for (std::size_t i = 0; i < kGap; ++i) {
    // The gap occupies the kGap bytes that end at data_offset.
    built.bytes[built.data_offset - kGap + i] = static_cast<std::byte>(0xE0 + i);
  }
  return built;
}

class CopyApertures : public ::testing::Test {
 protected:
  TempDir dir_;
  // Kept so a test can check afterwards that the source file on disk is unchanged.
  BuiltFile source_built_ = layout_with(source_blocks());
  std::string source_;
  std::optional<PulseFileReader> reader_;

  void SetUp() override { open_source(source_built_); }

  // Overwrites pulses.bin and replaces the reader, so a test can reopen a patched build under the
  // same path.
  void open_source(const BuiltFile& built) {
    source_ = dir_.write("pulses.bin", built.bytes);
    auto reader = PulseFileReader::open(source_);
    ASSERT_OK(reader);
    reader_.emplace(std::move(reader).value());
  }
};

struct Selection {
  const char* name;
  std::vector<std::uint64_t> requested;
  std::vector<std::size_t> copied;  // positions in source_blocks()
};

class CopySelection : public CopyApertures, public ::testing::WithParamInterface<Selection> {};

TEST_P(CopySelection, WritesHeaderLeadingBytesBlocksAndIndex) {
  const std::string destination = dir_.path("copy.bin");
  ASSERT_OK(reader_->copy_apertures(GetParam().requested, destination));
  std::vector<TestBlock> expected;
  // Positions are listed ascending, so the expected blocks follow aperture order whatever order
  // the request had.
  for (const std::size_t i : GetParam().copied) expected.push_back(source_blocks()[i]);
  EXPECT_EQ(describe_difference(read_whole_file(destination), layout_with(expected).bytes), "");
}

// An empty request still yields header, gap and an empty index; repeats are copied once; a
// descending request comes out ascending.
INSTANTIATE_TEST_SUITE_P(Requests, CopySelection,
                         ::testing::Values(Selection{"empty", {}, {}},
                                           Selection{"unordered_with_repeats", {5, 3, 5}, {0, 1}},
                                           Selection{"last_only", {9}, {2}},
                                           Selection{"all_descending", {9, 5, 3}, {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyApertures, ReplacesAnExistingLongerDestination) {
  const std::string destination =
      dir_.write("copy.bin", std::vector<std::byte>(4096, std::byte{0xFF}));
  // The result must equal the expected bytes exactly, so none of the 4096 0xFF bytes may be left
  // past the copy's end.
  ASSERT_OK(reader_->copy_apertures(std::vector<std::uint64_t>{9}, destination));
  const BuiltFile expected = layout_with({source_blocks()[2]});
  EXPECT_EQ(describe_difference(read_whole_file(destination), expected.bytes), "");
}

TEST_F(CopyApertures, CopyOfACopyIsByteIdentical) {
  const std::string first = dir_.path("first.bin");
  ASSERT_OK(reader_->copy_apertures(std::vector<std::uint64_t>{3, 9}, first));
  auto copy = PulseFileReader::open(first);
  ASSERT_OK(copy);
  EXPECT_EQ(std::vector<std::uint64_t>(copy->apertures().begin(), copy->apertures().end()),
            (std::vector<std::uint64_t>{3, 9}));
  const std::string second = dir_.path("second.bin");
  // Copying every aperture of a copy reproduces it exactly, so a copy carries everything a further
  // copy needs.
  ASSERT_OK(copy->copy_apertures(copy->apertures(), second));
  EXPECT_EQ(describe_difference(read_whole_file(second), read_whole_file(first)), "");
}

struct SourceSpelling {
  const char* name;
  // Another name for the source file at `source` in `dir`.
  std::function<std::string(const TempDir& dir, const std::string& source)> name_for;
};

class IntoSource : public CopyApertures, public ::testing::WithParamInterface<SourceSpelling> {};

TEST_P(IntoSource, IsRefusedAndLeavesTheSourceIntact) {
  const std::string destination = GetParam().name_for(dir_, source_);
  // The message names the destination as it was passed, not the resolved path.
  EXPECT_ERROR(reader_->copy_apertures(std::vector<std::uint64_t>{3}, destination),
               "The destination is the file being read: " + destination);
  // After the refusal the source file still holds the bytes it was built with.
  EXPECT_EQ(describe_difference(read_whole_file(source_), source_built_.bytes), "");
  // The reader still serves a copy to another file.
  ASSERT_OK(reader_->copy_apertures(std::vector<std::uint64_t>{3}, dir_.path("other.bin")));
}

// Besides the same string, a path through a sibling directory and "..", a hard link and a symbolic
// link must all be recognised as the source file.
INSTANTIATE_TEST_SUITE_P(
    Spellings, IntoSource,
    ::testing::Values(SourceSpelling{"same_path",
                                     [](const TempDir&, const std::string& s) { return s; }},
                      SourceSpelling{"dotted_path",
                                     [](const TempDir& d, const std::string&) {
                                       std::filesystem::create_directory(d.path("sub"));
                                       return d.path("./sub/../pulses.bin");
                                     }},
                      SourceSpelling{"hard_link",
                                     [](const TempDir& d, const std::string& s) {
                                       const std::string link = d.path("link.bin");
                                       std::filesystem::create_hard_link(s, link);
                                       return link;
                                     }},
                      SourceSpelling{"symbolic_link",
                                     [](const TempDir& d, const std::string& s) {
                                       const std::string link = d.path("symlink.bin");
                                       std::filesystem::create_symlink(s, link);
                                       return link;
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

struct EarlyFailure {
  const char* name;
  std::function<void(BuiltFile&)> patch;
  std::vector<std::uint64_t> requested;
  std::string message;
};

class EarlyFailures : public CopyApertures, public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(EarlyFailures, CreateNoFile) {
  BuiltFile built = layout_with(source_blocks());
  GetParam().patch(built);
  open_source(built);
  const std::string destination = dir_.path("copy.bin");
  EXPECT_ERROR(reader_->copy_apertures(GetParam().requested, destination), GetParam().message);
  // Each of these failures comes before the destination would be created, so no file is left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(destination));
}

INSTANTIATE_TEST_SUITE_P(
    BeforeCreating, EarlyFailures,
    ::testing::Values(EarlyFailure{"absent_aperture",
                                   [](BuiltFile&) {},
                                   {3, 4},
                                   "This file does not contain the provided aperture index: 4"},
                      // Listed in the index, but an offset of 0 designates no block.
                      EarlyFailure{"entry_offset_zero",
                                   [](BuiltFile& b) {
                                     // With entries 12 bytes apart after an 8-byte start and the
                                     // offset 4 bytes into each, this zeroes the second entry,
                                     // aperture 5's.
                                     patch_le<std::uint64_t>(b.bytes, b.index_offset + 8 + 12 + 4,
                                                             0);
                                   },
                                   {5},
                                   "This file does not contain the provided aperture index: 5"},
                      EarlyFailure{"data_offset_inside_header",
                                   [](BuiltFile& b) { patch_le<std::uint64_t>(b.bytes, 32, 40); },
                                   {},
                                   "Invalid data offset: 40"},
                      EarlyFailure{"block_header_beyond_file",
                                   [](BuiltFile& b) {
                                     // Sets the first entry's offset, aperture 3's block, to 1
                                     // MiB, beyond the end of the file.
                                     patch_le<std::uint64_t>(b.bytes, b.index_offset + 8 + 4,
                                                             1u << 20);
                                   },
                                   {3},
                                   "failed to fill whole buffer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyApertures, BlockClaimingMoreThanTheFileFailsAndLeavesThePartialFile) {
  BuiltFile built = layout_with(source_blocks());
  // The record count of aperture 9's block becomes 0xFFFFFFFF, far more than the file holds.
  patch_le<std::uint32_t>(built.bytes, built.block_offsets[2] + 12, 0xFFFFFFFF);
  open_source(built);
  const std::string destination = dir_.path("copy.bin");
  EXPECT_ERROR(reader_->copy_apertures(std::vector<std::uint64_t>{9}, destination),
               "failed to fill whole buffer");

  // Header and leading bytes were written out before the block was refused.
  std::vector<std::byte> expected = built.bytes;
  // The partial file is the header and leading bytes up to data_offset; the two header fields
  // below are the ones the copy had rewritten.
  expected.resize(built.data_offset);
  // The 64-bit value at offset 8 holds 1, the one aperture requested.
  patch_le<std::uint64_t>(expected, 8, 1);
  // Offset 40 holds data_offset + 16 + 16 × 0xFFFFFFFF, the end that the block's 16-byte header
  // and its claimed records of 16 bytes each would reach.
  patch_le<std::uint64_t>(expected, 40, built.data_offset + 16 + 16 * 0xFFFFFFFFull);
  EXPECT_EQ(describe_difference(read_whole_file(destination), expected), "");
}

TEST_F(CopyApertures, UncreatableDestinationReportsTheSystemError) {
  // The directory "no" does not exist, so creation fails with errno 2, and that error's text is
  // passed through.
  EXPECT_ERROR(reader_->copy_apertures(std::vector<std::uint64_t>{3}, dir_.path("no/copy.bin")),
               "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vek
