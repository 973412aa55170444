#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bulk/bulk_plan.h"
#include "common/result.h"
#include "pulse_filter/pulse_filter_settings.h"
#include "pulse_reader/pulse_file_reader.h"
#include "pulse_reader/table_fields.h"

namespace vek {

// The table a whole-file read produces.
enum class BulkTable { kPulses, kRecords };

// Bytes of one value of a column of `kind` (a record type is one byte).
std::size_t column_value_bytes(ColumnKind kind);

// The fields of `table`, in table order: kPulseFields or kRecordFields.
std::span<const TableField> bulk_table_fields(BulkTable table);

// Where the columns of a whole-file table go. Each pointer has room for
// `capacity` values, or is null when the column is not wanted.
struct BulkTargets {
  std::vector<std::byte*> fields;  // one per field of the table, in table order
  std::uint64_t* aperture_index = nullptr;
  std::uint32_t* aperture_x = nullptr;
  std::uint32_t* aperture_y = nullptr;
  std::uint64_t* row_in_block = nullptr;  // 0, 1, ... within each aperture
  std::size_t capacity = 0;
};

struct BulkOptions {
  BulkTable table = BulkTable::kPulses;
  std::optional<PulseFilterSettings> settings;  // pulses only
  std::size_t threads = 1;
  // Leave failing apertures out and go on; otherwise stop at the first one.
  bool skip_damaged = false;
};

struct BulkResult {
  std::size_t rows = 0;
  // Ascending by aperture. Without skip_damaged, at most one: the failure of
  // the lowest aperture that fails, and then `rows` means nothing.
  std::vector<ApertureFailure> failures;
};

// Decodes (and selects) the blocks of `plan` on `options.threads` threads and
// writes their rows into `targets` from row 0, in ascending aperture order,
// each block's rows as the per-aperture reader gives them. Memory besides the
// targets: per thread, the rows of a few blocks. A failing aperture is a
// failure in the result; an error means memory could not be had.
Result<BulkResult> read_bulk(const PulseFileReader& reader, const BulkPlan& plan,
                             const BulkOptions& options, const BulkTargets& targets);

}  // namespace vek
