/*
 * Tests merge_readers, which combines pulse files into one new file. Inputs are built in memory
 * with PulseFileBuilder, written to a temporary directory, reopened as PulseFileReader objects and
 * merged into destination_; results are compared byte for byte with a file built from the expected
 * metadata, blocks and gap. Metadata is rewritten as compact sorted JSON with counts summed and
 * column ranges joined, the data region starts on a 16-byte boundary, and later inputs' blocks get
 * shifted rows and aperture indices. Failures found before the destination exists leave no file;
 * later ones leave a partial file whose length shows how far the copy got.
 */
#include "pulse_reader/merge_readers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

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

// Metadata members as (key, JSON text of the value), written in this order.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes members in the given order with spaces and a newline between them, which the merged
// file's compact sorted text does not keep.
std::string json_text(const Fields& fields) {
  std::string text = "{ ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ",\n  ";
    text += "\"" + fields[i].first + "\": " + fields[i].second;
  }
  return text + " }";
}

// Replaces an existing key's value where it stands, or appends the key when it is absent.
Fields with(Fields fields, const std::string& key, const std::string& value) {
  for (auto& [k, v] : fields) {
    if (k == key) {
      v = value;
      return fields;
    }
  }
  fields.emplace_back(key, value);
  return fields;
}

Fields without(Fields fields, const std::string& key) {
  std::erase_if(fields, [&](const auto& field) { return field.first == key; });
  return fields;
}

// Unsorted, spaced out, with members the merge keeps or replaces.
Fields band_a() {
  // 1.5e1 comes back as 15.0, roi_rows 99 is replaced by the summed rows (4) and the nested
  // pulseCaller object is re-sorted.
  return {{"validWells", "5"},
          {"rows", "2"},
          {"cols", "3"},
          {"fps", "100.0"},
          {"roi_offset_col", "4"},
          {"roi_cols", "10"},
          {"validWellsLeft", "2"},
          {"validWellsRight", "3"},
          {"roi_rows", "99"},
          {"duration", "1.5e1"},
          {"pulseCaller", R"({"version": "1.2", "options": ["trim_boundary_frames"]})"},
          {"note", R"("a\"b")"}};
}

// Same grid as band_a but fps 50.0, which gives way to the first input's 100.0, and no roi_rows.
// Its columns 2 to 7 and band_a's 4 to 13 span 2 to 13, giving roi_offset_col 2 and roi_cols 12.
Fields band_b() {
  return {{"rows", "2"},           {"cols", "3"},           {"fps", "50.0"},
          {"roi_offset_col", "2"}, {"roi_cols", "6"},       {"validWells", "7"},
          {"validWellsLeft", "3"}, {"validWellsRight", "4"}};
}

// The merge of band_a() and band_b(): sums, the column range (4, 10) + (2, 6)
// = (2, 12), "roi_rows" from the rows, everything else from the first input.
const std::string kMergedText =
    R"({"cols":3,"duration":15.0,"fps":100.0,"note":"a\"b",)"
    R"("pulseCaller":{"options":["trim_boundary_frames"],"version":"1.2"},)"
    R"("roi_cols":12,"roi_offset_col":2,"roi_rows":4,"rows":4,)"
    R"("validWells":12,"validWellsLeft":5,"validWellsRight":7})";

std::vector<TestBlock> blocks_a() {
  return {TestBlock{0, 1, 0, {pulse_record(1, 2)}},
          TestBlock{4, 1, 1, {pulse_record(3, 4), pulse_record(5, 6, -7)}}};
}

std::vector<TestBlock> blocks_b() {
  return {TestBlock{1, 2, 0, {pulse_record(8, 9, 1, 2, 3, 4, 5, 6)}}, TestBlock{4, 1, 1, {}}};
}

// The header fields and encoding records that a merge takes from the first input.
PulseFileBuilder first_input_style() {
  PulseFileBuilder builder;
  builder.reserved(0xA1B2C3D4, 0x05060708).encoding(2, 7, 0x13, 500).encoding(7, 1, 2, 3);
  return builder;
}

BuiltFile build(PulseFileBuilder builder, const std::string& metadata,
                const std::vector<TestBlock>& blocks, std::size_t gap,
                std::byte gap_fill = std::byte{0}) {
  // The gap is the last gap bytes before data_offset; they are filled with gap_fill after building
  // so the comparison sees whichever fill the caller chose.
  builder.metadata(metadata).gap(gap);
  for (const auto& block : blocks) builder.block(block);
  BuiltFile built = builder.build();
  for (std::size_t i = 0; i < gap; ++i) built.bytes[built.data_offset - gap + i] = gap_fill;
  return built;
}

// Input gaps that are not zero show that the merge writes its own zeros.
constexpr std::byte kInputGapFill{0xEE};

BuiltFile input_a(const Fields& fields = band_a(), std::size_t gap = 3) {
  return build(first_input_style(), json_text(fields), blocks_a(), gap, kInputGapFill);
}

BuiltFile input_b(const Fields& fields = band_b()) {
  PulseFileBuilder builder;
  builder.reserved(1, 2).encoding(2, 0, 0x05, 9);  // neither reaches the merged file
  // Gap 11 is not a multiple of 16, but only the first input's gap enters merged_gap.
  return build(builder, json_text(fields), blocks_b(), 11, kInputGapFill);
}

std::vector<TestBlock> shifted(std::vector<TestBlock> blocks, std::uint32_t rows,
                               std::uint32_t apertures) {
  // A later input's blocks move down by the rows of all inputs before it and their aperture
  // indices up by those inputs' rows times columns.
  for (auto& block : blocks) {
    block.aperture_y += rows;
    block.aperture_index += apertures;
  }
  return blocks;
}

// The first input's gap after the new metadata, raised to a multiple of 16.
std::size_t merged_gap(const BuiltFile& first, const std::string& first_metadata,
                       const std::string& text) {
  // Metadata starts at byte 80, so this is 80 + text + the first input's gap. For example, a
  // 300-byte text with gap 3 gives 383, rounded up to 384, leaving a gap of 4.
  const std::uint64_t unaligned = first.data_offset - first_metadata.size() + text.size();
  return static_cast<std::size_t>((unaligned + 15) / 16 * 16 - 80 - text.size());
}

// `length` bytes from `from`, or nothing when they are not all there.
std::vector<std::byte> slice(const std::vector<std::byte>& bytes, std::uint64_t from,
                             std::size_t length) {
  // from is checked first so bytes.size() - from cannot wrap below zero.
  if (from > bytes.size() || length > bytes.size() - from) return {};
  const auto part = std::span(bytes).subspan(static_cast<std::size_t>(from), length);
  return {part.begin(), part.end()};
}

class MergeReaders : public ::testing::Test {
 protected:
  TempDir dir_;
  // ExistingDestination replaces this path with one it prepares before merging.
  std::string destination_ = dir_.path("merged.bin");

  // Opens `inputs` in order and merges them into `destination_`.
  Status merge(const std::vector<BuiltFile>& inputs) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // Each input goes to its own file, input0.bin, input1.bin and so on, in merge order.
      paths.push_back(dir_.write("input" + std::to_string(i) + ".bin", inputs[i].bytes));
    }
    return merge_paths(paths);
  }

  Status merge_paths(const std::vector<std::string>& paths) {
    std::vector<PulseFileReader> readers;
    for (const auto& path : paths) {
      auto reader = PulseFileReader::open(path);
      // A file that fails to open returns its error without calling merge_readers.
      if (!reader) return fail(reader.error());
      readers.push_back(std::move(reader).value());
    }
    std::vector<const PulseFileReader*> pointers;
    // Pointers are taken only after every reader is in the vector, since a push_back may
    // reallocate and move the earlier readers.
    for (const auto& reader : readers) pointers.push_back(&reader);
    return merge_readers(pointers, destination_);
  }
};

class MergeLayout : public MergeReaders, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MergeLayout, RewritesMetadataAlignsDataAndRenumbersLaterInputs) {
  // The parameter is input a's gap size, which changes how much padding the 16-byte rounding adds.
  const BuiltFile a = input_a(band_a(), GetParam());
  ASSERT_OK(merge({a, input_b()}));

  auto merged = PulseFileReader::open(destination_);
  ASSERT_OK(merged);
  EXPECT_EQ(merged->metadata_text(), kMergedText);
  // The data region must start on a 16-byte boundary whatever the first input's gap.
  EXPECT_EQ(merged->header().data_offset % 16, 0u);
  // Input b's aperture 4 follows input a's 2 rows of 3 columns.
  EXPECT_EQ(std::vector<std::uint64_t>(merged->apertures().begin(), merged->apertures().end()),
            (std::vector<std::uint64_t>{0, 4, 7, 10}));

  std::vector<TestBlock> blocks = blocks_a();
  // b's blocks follow a's with rows shifted by a's 2 and apertures by its 2 × 3 = 6, so b's
  // apertures 1 and 4 become 7 and 10.
  for (auto& block : shifted(blocks_b(), 2, 6)) blocks.push_back(block);
  const BuiltFile expected = build(first_input_style(), kMergedText, blocks,
                                   merged_gap(a, json_text(band_a()), kMergedText));
  // An empty difference means identical bytes, including the gap, which must be zeros although the
  // inputs' gaps hold 0xEE.
  EXPECT_EQ(describe_difference(read_whole_file(destination_), expected.bytes), "");
}

INSTANTIATE_TEST_SUITE_P(FirstInputGaps, MergeLayout, ::testing::Values(0, 1, 3, 16, 29));

TEST_F(MergeReaders, SingleInputKeepsItsBlocksAndIndexOrder) {
  const Fields fields = without(band_a(), "roi_rows");
  const BuiltFile a = input_a(fields, 0);
  ASSERT_OK(merge({a}));
  // Without roi_rows in the input the merge still writes it, taken from rows (2); a single input
  // keeps its own roi column range.
  const std::string text = R"({"cols":3,"duration":15.0,"fps":100.0,"note":"a\"b",)"
                           R"("pulseCaller":{"options":["trim_boundary_frames"],"version":"1.2"},)"
                           R"("roi_cols":10,"roi_offset_col":4,"roi_rows":2,"rows":2,)"
                           R"("validWells":5,"validWellsLeft":2,"validWellsRight":3})";
  const BuiltFile expected =
      build(first_input_style(), text, blocks_a(), merged_gap(a, json_text(fields), text));
  EXPECT_EQ(describe_difference(read_whole_file(destination_), expected.bytes), "");
}

// A block above the copy buffer's size, an input without apertures and
// disagreeing "cols": every block reads back under its shifted aperture.
TEST_F(MergeReaders, MergedFileReopensWithEveryBlockOfItsInputs) {
  std::vector<TestBlock> big = blocks_a();
  // Each record is 16 bytes, so block 0 grows to 16 + 16 × 65,601 = 1,049,632 bytes.
  for (std::size_t i = 0; i < 65'600; ++i) {
    big[0].records.push_back(pulse_record(static_cast<std::uint16_t>(i), 1, -1));
  }
  const BuiltFile a = build(first_input_style(), json_text(band_a()), big, 3);
  // This input has no blocks and a 1 × 5 grid; its cols differ from the first input's 3, yet the
  // merged cols stays 3 while its rows add to the total.
  const BuiltFile empty =
      build(PulseFileBuilder(), json_text(with(with(band_b(), "rows", "1"), "cols", "5")), {}, 0);
  const BuiltFile b = input_b();
  ASSERT_OK(merge({a, empty, b}));

  // Apertures shift by a's 2 × 3 = 6 plus the empty input's 1 × 5 = 5, so b's 1 and 4 become 12
  // and 15; rows sum to 2 + 1 + 2 = 5.
  auto merged = PulseFileReader::open(destination_);
  ASSERT_OK(merged);
  EXPECT_EQ(std::vector<std::uint64_t>(merged->apertures().begin(), merged->apertures().end()),
            (std::vector<std::uint64_t>{0, 4, 12, 15}));
  EXPECT_EQ(*merged->metadata().find("cols"), JsonValue(std::uint64_t{3}));
  EXPECT_EQ(*merged->metadata().find("rows"), JsonValue(std::uint64_t{5}));

  const auto merged_bytes = read_whole_file(destination_);
  // Builds the expected block from the input's bytes: a 16-byte header plus 16 bytes per record,
  // with the row at byte 4 and the aperture index at byte 8 rewritten; every other byte must
  // match.
  const auto expect_block = [&](const BuiltFile& input, std::size_t position,
                                const TestBlock& block, std::uint32_t new_aperture,
                                std::uint32_t row_shift) {
    SCOPED_TRACE(new_aperture);
    // The merged file's index must point the new aperture at a copy of the block.
    auto offset = merged->lookup_offset(new_aperture);
    ASSERT_OK(offset);
    const std::size_t length = 16 + 16 * block.records.size();
    std::vector<std::byte> want = slice(input.bytes, input.block_offsets[position], length);
    patch_le<std::uint32_t>(want, 4, block.aperture_y + row_shift);
    patch_le<std::uint32_t>(want, 8, new_aperture);
    EXPECT_EQ(describe_difference(slice(merged_bytes, *offset, length), want), "");
  };
  expect_block(a, 0, big[0], 0, 0);
  expect_block(a, 1, big[1], 4, 0);
  // b's rows move by a's 2 plus the empty input's 1.
  expect_block(b, 0, blocks_b()[0], 12, 3);
  expect_block(b, 1, blocks_b()[1], 15, 3);
}

TEST_F(MergeReaders, NoInputsFailWithoutCreatingAnything) {
  const Status status = merge_readers({}, destination_);
  EXPECT_ERROR(status, "No pulse files provided");
  EXPECT_FALSE(status.error().is_internal());
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

struct SurveyFailure {
  const char* name;
  Fields a;
  Fields b;
  std::string message;
};

class SurveyFailures : public MergeReaders, public ::testing::WithParamInterface<SurveyFailure> {};

// Every input's counts are checked before the destination is opened, so these internal errors
// leave no file behind.
TEST_P(SurveyFailures, AreInternalAndCreateNoFile) {
  const Status status = merge({input_a(GetParam().a), input_b(GetParam().b)});
  EXPECT_ERROR(status, GetParam().message);
  EXPECT_TRUE(status.error().is_internal());
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

// Counts must be plain non-negative integers at the top level: 10.0, -1, "2", 2e0 and a nested
// roi_cols are all refused. With both rows and validWells missing, only validWells is named.
INSTANTIATE_TEST_SUITE_P(
    Counts, SurveyFailures,
    ::testing::Values(
        SurveyFailure{"float", band_a(), with(band_b(), "validWells", "10.0"),
                      "validWells missing or invalid"},
        SurveyFailure{"missing", without(band_a(), "validWellsLeft"), band_b(),
                      "validWellsLeft missing or invalid"},
        SurveyFailure{"negative", band_a(), with(band_b(), "validWellsRight", "-1"),
                      "validWellsRight missing or invalid"},
        SurveyFailure{"string", with(band_a(), "rows", R"("2")"), band_b(),
                      "rows missing or invalid"},
        SurveyFailure{"exponent", band_a(), with(band_b(), "roi_offset_col", "2e0"),
                      "roi_offset_col missing or invalid"},
        SurveyFailure{"nested_only", band_a(),
                      with(without(band_b(), "roi_cols"), "extra", R"({"roi_cols":6})"),
                      "roi_cols missing or invalid"},
        SurveyFailure{"first_in_key_order", without(without(band_a(), "rows"), "validWells"),
                      band_b(), "validWells missing or invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExistingEntry {
  const char* name;
  // Makes something in `dir` and returns its path (the first input is `input`).
  std::function<std::string(const TempDir& dir, const std::string& input)> make;
};

class ExistingDestination : public MergeReaders,
                            public ::testing::WithParamInterface<ExistingEntry> {};

TEST_P(ExistingDestination, IsRefusedAndLeftAlone) {
  const std::string input = dir_.write("input.bin", input_a().bytes);
  destination_ = GetParam().make(dir_, input);
  // symlink_status does not follow links, so the dangling symlink itself is recorded and compared
  // afterwards.
  const auto kind_before = std::filesystem::symlink_status(destination_).type();
  const bool regular = kind_before == std::filesystem::file_type::regular;
  const auto bytes_before = regular ? read_whole_file(destination_) : std::vector<std::byte>{};

  // The same input twice; in the an_input case the destination is that input itself.
  const Status status = merge_paths({input, input});
  // Refused in every case, including a directory and a dangling link, and not marked internal.
  EXPECT_ERROR(status, "File " + destination_ + " already exists");
  EXPECT_FALSE(status.error().is_internal());
  EXPECT_EQ(std::filesystem::symlink_status(destination_).type(), kind_before);
  if (regular) {
    EXPECT_EQ(read_whole_file(destination_), bytes_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExistingDestination,
    ::testing::Values(ExistingEntry{"file",
                                    [](const TempDir& d, const std::string&) {
                                      return d.write("merged.bin", testing::as_bytes("keep"));
                                    }},
                      ExistingEntry{"an_input",
                                    [](const TempDir&, const std::string& input) { return input; }},
                      ExistingEntry{"directory",
                                    [](const TempDir& d, const std::string&) {
                                      std::filesystem::create_directory(d.path("merged"));
                                      return d.path("merged");
                                    }},
                      ExistingEntry{"dangling_symlink",
                                    [](const TempDir& d, const std::string&) {
                                      std::filesystem::create_symlink(d.path("absent.bin"),
                                                                      d.path("link.bin"));
                                      return d.path("link.bin");
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeReaders, DataRegionEndingBeforeItStartsIsRefusedBeforeCreating) {
  BuiltFile b = input_b();
  // Bytes 32 to 39 hold data_offset; one past index_offset makes the data region end before it
  // starts.
  patch_le<std::uint64_t>(b.bytes, 32, b.index_offset + 1);
  EXPECT_ERROR(merge({input_a(), b}), "Invalid data offset: " + std::to_string(b.index_offset + 1));
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

// Where a failed merge stopped writing, from the partial file's own header.
enum class Stage {
  // The enumerators index the expected sizes in LateFailures, so their order must match that
  // array.
  kMetadata,
  kFirstInputBlocks,
  kFirstBlockHeaderOfSecond,
  kFirstBlockOfSecond,
  kAllBlocks
};

struct LateFailure {
  const char* name;
  std::function<std::vector<BuiltFile>()> inputs;
  std::string message;
  bool internal;
  Stage written;
};

class LateFailures : public MergeReaders, public ::testing::WithParamInterface<LateFailure> {};

TEST_P(LateFailures, LeaveThePartialFileWrittenOut) {
  const std::vector<BuiltFile> inputs = GetParam().inputs();
  const Status status = merge(inputs);
  EXPECT_ERROR(status, GetParam().message);
  EXPECT_EQ(status.error().is_internal(), GetParam().internal);

  const auto partial = read_whole_file(destination_);
  // The header words at bytes 16 and 32 must be present before they are read.
  ASSERT_GE(partial.size(), 48u);
  auto u64_at = [&](std::size_t at) {
    std::uint64_t value = 0;
    // Little-endian: byte i supplies bits 8i to 8i + 7.
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t(partial[at + i]) << (8 * i);
    return value;
  };
  const std::uint64_t data_offset = u64_at(32);
  // Metadata starts at byte 80 and its length is the low 32 bits of the word at 16.
  const std::uint64_t metadata_end = 80 + (u64_at(16) & 0xFFFFFFFF);
  // Size of the first input's data region, copied unchanged ahead of the second input's blocks.
  const std::uint64_t first_data = inputs[0].index_offset - inputs[0].data_offset;
  // One expected length per Stage: after the metadata, after a's blocks, after b's first block
  // header, after b's first block, and after all of b's blocks.
  const std::uint64_t expected[] = {
      metadata_end, data_offset + first_data, data_offset + first_data + 16,
      data_offset + first_data +
          (inputs[1].block_offsets.size() > 1
               ? inputs[1].block_offsets[1] - inputs[1].block_offsets[0]
               : 0),
      data_offset + first_data + inputs[1].index_offset - inputs[1].block_offsets[0]};
  EXPECT_EQ(partial.size(), expected[static_cast<int>(GetParam().written)]);
}

BuiltFile with_u64(BuiltFile built, std::size_t offset, std::uint64_t value) {
  patch_le<std::uint64_t>(built.bytes, offset, value);
  return built;
}

// cols_missing shows cols is read only when the second input's apertures are shifted, after a's
// blocks are copied; data_offset 48 lies inside the metadata, so writing stops after the new
// metadata.
INSTANTIATE_TEST_SUITE_P(
    AfterCreating, LateFailures,
    ::testing::Values(
        LateFailure{"cols_missing",
                    [] { return std::vector{input_a(without(band_a(), "cols")), input_b()}; },
                    "cols missing or invalid", true, Stage::kFirstInputBlocks},
        LateFailure{"data_offset_inside_metadata",
                    [] { return std::vector{with_u64(input_a(), 32, 48), input_b()}; },
                    "Stream position exceeds new data offset", false, Stage::kMetadata},
        // The shift would fall below zero; it must not wrap into a huge zero fill.
        LateFailure{"data_offset_before_shrunk_metadata",
                    [] {
                      // 400 trailing spaces make a's metadata far longer than its compact rewrite,
                      // so with data_offset 48 the new data offset would lie below the old.
                      const std::string padded = json_text(band_a()) + std::string(400, ' ');
                      BuiltFile a = build(first_input_style(), padded, blocks_a(), 0);
                      return std::vector{with_u64(a, 32, 48), input_b()};
                    },
                    "Stream position exceeds new data offset", false, Stage::kMetadata},
        // A data region 16 bytes longer than its blocks.
        LateFailure{"blocks_not_the_data_region",
                    [] {
                      BuiltFile b = input_b();
                      // Every block is copied before the length check against the region fails.
                      return std::vector{input_a(), with_u64(b, 32, b.data_offset - 16)};
                    },
                    "Stream position mismatch", false, Stage::kAllBlocks},
        LateFailure{"entry_offset_zero",
                    [] {
                      BuiltFile b = input_b();
                      // Entries are 12 bytes after the index's first 8 bytes; this zeroes the
                      // offset field of entry 1, b's aperture 4, so the copy fails after b's first
                      // block.
                      return std::vector{input_a(), with_u64(b, b.index_offset + 8 + 12 + 4, 0)};
                    },
                    "Invalid aperture index encountered: "
                    "This file does not contain the provided aperture index: 4",
                    true, Stage::kFirstBlockOfSecond},
        LateFailure{"records_beyond_file",
                    [] {
                      BuiltFile b = input_b();
                      // Byte 12 of b's first block header gets a count of 1000; the header is
                      // written before the record read runs out.
                      patch_le<std::uint32_t>(b.bytes, b.block_offsets[0] + 12, 1000);
                      return std::vector{input_a(), b};
                    },
                    "failed to fill whole buffer", false, Stage::kFirstBlockHeaderOfSecond}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged index that points every aperture at one large block asks for many
// times the data region's bytes; the merge stops at the first block that
// overruns the region instead of writing that block again and again.
TEST_F(MergeReaders, BlocksOverrunningTheDataRegionStopTheCopyAtOnce) {
  std::vector<TestBlock> blocks;
  // One block per aperture 0 to 5 of band_b's 2 × 3 grid; only block 0 has records, 16 + 64 × 16 =
  // 1,040 bytes.
  for (std::uint32_t a = 0; a < 6; ++a) blocks.push_back(TestBlock{a, a % 3, a / 3, {}});
  blocks[0].records.assign(64, pulse_record(1, 2));
  BuiltFile b = build(PulseFileBuilder(), json_text(band_b()), blocks, 0);
  for (std::size_t k = 1; k < blocks.size(); ++k) {
    // Points the offsets of index entries 1 to 5 at block 0.
    patch_le<std::uint64_t>(b.bytes, b.index_offset + 8 + 12 * k + 4, b.block_offsets[0]);
  }
  const BuiltFile a = input_a();
  EXPECT_ERROR(merge({a, b}), "Stream position mismatch");

  // b's region holds 1,040 + 5 × 16 bytes: the large block fits once, and the
  // header of its second copy is the last thing written.
  const auto partial = read_whole_file(destination_);
  ASSERT_GE(partial.size(), 48u);
  std::uint64_t data_offset = 0;
  // Reads the merged data_offset, little-endian at byte 32.
  for (std::size_t i = 0; i < 8; ++i) data_offset |= std::uint64_t(partial[32 + i]) << (8 * i);
  // a's data region is copied whole, then b's block 0 once (1,040 bytes), then the 16-byte header
  // of its next copy.
  EXPECT_EQ(partial.size(), data_offset + (a.index_offset - a.data_offset) + 1040 + 16);
}

}  // namespace
}  // namespace vek
