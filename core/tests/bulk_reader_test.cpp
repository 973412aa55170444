/*
 * Checks read_bulk against the per-aperture readers. A shared file of 404 apertures is planned
 * with plan_bulk_read and read into caller-owned columns that Table sets up. Each aperture's rows
 * are then compared, field by field, with what read_aperture_pulse_columns or
 * read_aperture_record_columns returns, the rows packed back to back in aperture order. The same
 * runs check the added aperture index, x, y and row-in-block columns, the failures collected when
 * skipping, and the single failure reported when not. Five combinations of table, filtering and
 * thread count are run, and a last test checks how the plan counts records.
 */
#include "bulk/bulk_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "bulk/bulk_plan.h"
#include "pulse_reader/aperture_columns.h"
#include "support/mixed_records.h"
#include "support/pulse_file_builder.h"
#include "support/test_helpers.h"

namespace vek {
namespace {

using testing::mixed_records;
using testing::pulse_record;
using testing::PulseFileBuilder;
using testing::RawRecord;
using testing::TempDir;
using testing::TestBlock;

// One column per field (and per extra column), each with room for every row.
struct Table {
  // One byte buffer per field, holding capacity times that field's value width; targets.fields
  // points into them in the same order as bulk_table_fields.
  std::vector<std::vector<std::byte>> fields;
  std::vector<std::uint64_t> aperture_index, row_in_block;
  std::vector<std::uint32_t> aperture_x, aperture_y;
  BulkTargets targets;

  Table(BulkTable table, std::size_t capacity)
      : aperture_index(capacity),
        row_in_block(capacity),
        aperture_x(capacity),
        aperture_y(capacity) {
    for (const TableField& field : bulk_table_fields(table)) {
      fields.emplace_back(capacity * column_value_bytes(field.kind));
      targets.fields.push_back(fields.back().data());
    }
    targets.aperture_index = aperture_index.data();
    targets.aperture_x = aperture_x.data();
    targets.aperture_y = aperture_y.data();
    targets.row_in_block = row_in_block.data();
    // capacity tells read_bulk how many rows every target can hold; the tests pass
    // plan.record_count.
    targets.capacity = capacity;
  }
};

// The per-aperture readers' rows of one aperture, as bytes per field.
std::vector<std::vector<std::byte>> expected_rows(
    const PulseFileReader& reader, BulkTable table, std::uint64_t aperture,
    const std::optional<PulseFilterSettings>& settings, std::string& error) {
  // Gets one byte vector per column, in the order for_each_column visits them, each rows times the
  // element size long. A read failure goes into `error` instead, so the caller can expect it among
  // read_bulk's failures.
  std::vector<std::vector<std::byte>> out;
  auto collect = [&](auto& columns, std::size_t rows) {
    columns.for_each_column([&](auto& column) {
      const auto* bytes = reinterpret_cast<const std::byte*>(column.data());
      out.emplace_back(bytes, bytes + rows * sizeof(*column.data()));
    });
  };
  if (table == BulkTable::kPulses) {
    auto pulses = read_aperture_pulse_columns(reader, aperture, settings);
    // The prefix and message must equal what read_bulk reports for the same aperture, since the
    // two are compared as strings.
    if (!pulses)
      error = "Failed to get pulses: " + pulses.error().message();
    else
      collect(pulses->columns, pulses->columns.size());
  } else {
    auto records = read_aperture_record_columns(reader, aperture);
    // For records the row count is details.record_count, not the column size used for pulses.
    if (!records)
      error = "Failed to get records: " + records.error().message();
    else
      collect(records->columns, records->details.record_count);
  }
  return out;
}

// Settings that make a filtered read take the filtering path, under which the unsorted aperture
// 400 fails.
PulseFilterSettings selective() {
  PulseFilterSettings settings;
  settings.min_snr = 0.5f;
  settings.max_binratio = 4.0f;
  settings.recalc_ipd = true;
  return settings;
}

struct Case {
  BulkTable table;
  bool filtered;
  std::size_t threads;
};

class BulkReader : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // A fixed seed gives the same record counts and contents on every run.
    std::mt19937 random(7);
    PulseFileBuilder builder;
    builder.metadata(R"({"fps":29.97})").encoding(2, 0, 3, 17).encoding(5, 0, 0x1F, 65535);
    for (std::uint32_t aperture = 0; aperture < 400; ++aperture) {
      std::size_t count = random() % 60;
      if (aperture == 17) count = 70000;  // a batch of its own, read in pieces
      // Apertures 3, 53, …, 353 get no records, so empty blocks sit among full ones.
      if (aperture % 50 == 3) count = 0;
      // x is aperture % 7 and y is aperture / 7, a pair that differs for every aperture, so
      // misplaced rows show up in the coordinate columns.
      builder.block(TestBlock{aperture, aperture % 7, aperture / 7, mixed_records(count, random)});
    }
    // Unsorted pulses: fine unfiltered, a failure under any filter.
    builder.block(TestBlock{400, 1, 1, {pulse_record(0, 4), pulse_record(3, 2)}});
    builder.block(TestBlock{401, 2, 2, mixed_records(30, random)});
    testing::BuiltFile file = builder.build();
    // Aperture 402's header claims more records than the file holds.
    builder.block(TestBlock{402, 0, 0, mixed_records(5, random)});
    builder.block(TestBlock{403, 0, 0, mixed_records(5, random)});
    file = builder.build();
    // Byte 12 of the block holds the 32-bit record count the comment above refers to; 0x0FFFFFFF
    // records reach far past the file's end.
    testing::patch_le<std::uint32_t>(file.bytes, file.block_offsets[402] + 12, 0x0FFFFFFF);
    // Held as raw pointers in static members so one file and reader serve every case;
    // TearDownTestSuite deletes them.
    dir_ = new TempDir;
    reader_ =
        new PulseFileReader(PulseFileReader::open(dir_->write("bulk.bin", file.bytes)).value());
  }
  static void TearDownTestSuite() {
    delete reader_;
    delete dir_;
  }

  // The apertures in the order the reader lists them, which is the order rows are expected in.
  static std::vector<std::uint64_t> all_apertures() {
    return {reader_->apertures().begin(), reader_->apertures().end()};
  }

  static inline TempDir* dir_ = nullptr;
  static inline PulseFileReader* reader_ = nullptr;
};

TEST_P(BulkReader, SkippingMatchesThePerApertureReaders) {
  const Case c = GetParam();
  const std::vector<std::uint64_t> apertures = all_apertures();
  const BulkPlan plan = plan_bulk_read(*reader_, apertures, c.threads);
  // The last option is true here: failing apertures are expected in result->failures while the
  // others' rows are still written.
  BulkOptions options{c.table, c.filtered ? std::optional(selective()) : std::nullopt, c.threads,
                      true};
  Table table(c.table, plan.record_count);
  // A column nobody asked for is not written.
  table.targets.fields[3] = nullptr;
  auto result = read_bulk(*reader_, plan, options, table.targets);
  ASSERT_OK(result);

  std::vector<ApertureFailure> failures;
  std::size_t row = 0;
  for (std::uint64_t aperture : apertures) {
    std::string error;
    auto want = expected_rows(*reader_, c.table, aperture, options.settings, error);
    // An aperture the per-aperture reader rejects must be listed by read_bulk with the same
    // message and must add no rows.
    if (!error.empty()) {
      failures.push_back({aperture, error});
      continue;
    }
    // Row count = byte length of the first field / its value width.
    const std::size_t rows =
        want[0].size() / column_value_bytes(bulk_table_fields(c.table)[0].kind);
    for (std::size_t f = 0; f < want.size(); ++f) {
      // Field 3 was left unwritten above, and an empty aperture has nothing to compare.
      if (f == 3 || want[f].empty()) continue;
      // This aperture's rows start at `row`, the running total of rows of the earlier readable
      // apertures, so any gap or overlap between apertures fails here.
      ASSERT_EQ(std::memcmp(table.fields[f].data() +
                                row * column_value_bytes(bulk_table_fields(c.table)[f].kind),
                            want[f].data(), want[f].size()),
                0)
          << "aperture " << aperture << " field " << bulk_table_fields(c.table)[f].name;
    }
    // plan.blocks runs parallel to plan.apertures, so the aperture's position in one picks its
    // details in the other.
    const ApertureDetails details =
        plan.blocks[std::ranges::find(plan.apertures, aperture) - plan.apertures.begin()];
    for (std::size_t j = 0; j < rows; ++j) {
      ASSERT_EQ(table.aperture_index[row + j], aperture);
      ASSERT_EQ(table.aperture_x[row + j], details.aperture_x);
      ASSERT_EQ(table.aperture_y[row + j], details.aperture_y);
      // row_in_block restarts at 0 for each aperture.
      ASSERT_EQ(table.row_in_block[row + j], j);
    }
    row += rows;
  }
  EXPECT_EQ(result->rows, row);
  ASSERT_EQ(result->failures.size(), failures.size());
  for (std::size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(result->failures[i].aperture, failures[i].aperture);
    EXPECT_EQ(result->failures[i].message, failures[i].message);
  }
  // Unfiltered, only aperture 402 fails (its count runs past the file); filtering adds aperture
  // 400 and its unsorted pulses.
  EXPECT_EQ(failures.size(), c.filtered ? 2u : 1u);
}

TEST_P(BulkReader, RaisingReportsTheLowestFailingAperture) {
  const Case c = GetParam();
  const std::vector<std::uint64_t> apertures = all_apertures();
  const BulkPlan plan = plan_bulk_read(*reader_, apertures, c.threads);
  BulkOptions options{c.table, c.filtered ? std::optional(selective()) : std::nullopt, c.threads,
                      false};
  Table table(c.table, plan.record_count);
  // With skipping off, the call still succeeds but reports exactly one failure.
  auto result = read_bulk(*reader_, plan, options, table.targets);
  ASSERT_OK(result);
  ASSERT_EQ(result->failures.size(), 1u);
  // Filtered pulses fail first at 400, below 402; otherwise 402 is the only failure. This holds on
  // two threads as well.
  EXPECT_EQ(result->failures[0].aperture,
            c.filtered && c.table == BulkTable::kPulses ? 400u : 402u);
}

INSTANTIATE_TEST_SUITE_P(Tables, BulkReader,
                         ::testing::Values(Case{BulkTable::kPulses, false, 1},
                                           Case{BulkTable::kPulses, true, 1},
                                           Case{BulkTable::kPulses, true, 2},
                                           Case{BulkTable::kRecords, false, 1},
                                           Case{BulkTable::kRecords, false, 2}));

TEST(BulkPlan, CountsTheRecordsOfReadableHeaders) {
  PulseFileBuilder builder;
  builder.metadata(R"({"fps":10})");
  builder.block(TestBlock{5, 0, 0, {pulse_record(1, 1), pulse_record(1, 1)}});
  builder.block(TestBlock{9, 0, 0, {pulse_record(1, 1)}});
  TempDir dir;
  auto reader = PulseFileReader::open(dir.write("p.bin", builder.build().bytes)).value();
  const std::uint64_t wanted[] = {5, 7, 9};
  // Aperture 7 is not in the file, so the plan keeps 5 and 9, counts their 2 + 1 = 3 records, and
  // lists 7 with the lookup message.
  const BulkPlan plan = plan_bulk_read(reader, wanted, 2);
  EXPECT_EQ(plan.apertures, (std::vector<std::uint64_t>{5, 9}));
  EXPECT_EQ(plan.record_count, 3u);
  ASSERT_EQ(plan.failures.size(), 1u);
  EXPECT_EQ(plan.failures[0].aperture, 7u);
  EXPECT_EQ(plan.failures[0].message, "This file does not contain the provided aperture index: 7");
}

}  // namespace
}  // namespace vek
