#include "bulk/bulk_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "bulk/thread_pool.h"
#include "pulse_reader/aperture_columns.h"
#include "pulse_reader/headers/block_layout.h"
#include "pulse_reader/records/record.h"

// Workers claim batches of consecutive blocks in aperture order, decode each
// batch into their own staging columns, then wait for their batch's turn to
// learn where its rows start in the table, and copy them there. Turns pass
// in batch order, so the table is written compactly from row 0 whatever the
// filter keeps, and the unused end of each column is never touched.

namespace vek {
namespace {

constexpr const char* kPulsesFailed = "Failed to get pulses: ";
constexpr const char* kRecordsFailed = "Failed to get records: ";
constexpr const char* kTableOverrun = "Whole-file table overrun at row: ";

// Records per batch: a batch's staged rows and stored bytes stay small, and
// a claim is worth the shared counter.
constexpr std::uint64_t kBatchRecords = 8192;
// Blocks per batch at most, for files of many empty blocks.
constexpr std::size_t kBatchBlocks = 4096;
// Blocks that lie back to back are read together when they fit in this.
constexpr std::uint64_t kRangeReadBytes = 1 << 20;

template <typename Columns>
constexpr std::size_t kColumnCount =
    std::is_same_v<Columns, PulseColumns> ? kPulseFields.size() : kRecordFields.size();

// One worker's staging columns, grown to the largest batch it meets.
template <typename Columns>
class Staging {
 public:
  Status reserve(std::size_t rows) {
    if (rows <= capacity_) return {};
    rows = std::max<std::size_t>(rows, kBatchRecords);
    Status status;
    columns_.for_each_column([&](auto& column) {
      if (!status) return;
      auto buffer = std::remove_reference_t<decltype(column)>::allocate(rows);
      if (buffer) {
        column = std::move(*buffer);
      } else {
        status = fail(buffer.error());
      }
    });
    capacity_ = status ? rows : 0;
    return status;
  }

  // Views of rows [row, row + rows) of every column.
  Columns views(std::size_t row, std::size_t rows) {
    Columns views;
    std::array<std::byte*, kColumnCount<Columns>> at = bases();
    std::size_t i = 0;
    views.for_each_column([&](auto& column) {
      using T = typename std::remove_reference_t<decltype(column)>::value_type;
      column = ColumnBuffer<T>::view(reinterpret_cast<T*>(at[i++]) + row, rows);
    });
    return views;
  }

  std::array<std::byte*, kColumnCount<Columns>> bases() {
    std::array<std::byte*, kColumnCount<Columns>> at{};
    std::size_t i = 0;
    columns_.for_each_column(
        [&](auto& column) { at[i++] = reinterpret_cast<std::byte*>(column.data()); });
    return at;
  }

 private:
  Columns columns_;
  std::size_t capacity_ = 0;
};

// A batch: blocks [first, last) of the plan.
struct Batch {
  std::size_t first = 0;
  std::size_t last = 0;
  std::uint64_t records = 0;
};

std::vector<Batch> make_batches(const BulkPlan& plan, std::size_t blocks) {
  std::vector<Batch> batches;
  Batch batch;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint64_t count = plan.blocks[i].record_count;
    // A large block makes a batch of its own.
    if (batch.last > batch.first && (batch.records >= kBatchRecords || count >= kBatchRecords ||
                                     batch.last - batch.first >= kBatchBlocks)) {
      batches.push_back(batch);
      batch = Batch{i, i, 0};
    }
    batch.last = i + 1;
    batch.records += count;
  }
  if (batch.last > batch.first) batches.push_back(batch);
  return batches;
}

std::uint64_t records_offset(const ApertureDetails& block) {
  return block.aperture_byteloc + kBlockHeaderBytes;
}

// Whether the batch's blocks lie back to back in the file and fit one read.
bool one_range(const BulkPlan& plan, const Batch& batch) {
  const ApertureDetails& first = plan.blocks[batch.first];
  const ApertureDetails& last = plan.blocks[batch.last - 1];
  for (std::size_t i = batch.first + 1; i < batch.last; ++i) {
    const ApertureDetails& before = plan.blocks[i - 1];
    if (plan.blocks[i].aperture_byteloc !=
        records_offset(before) + std::uint64_t{before.record_count} * kRecordBytes) {
      return false;
    }
  }
  const std::uint64_t end = records_offset(last) + std::uint64_t{last.record_count} * kRecordBytes;
  return end - first.aperture_byteloc <= kRangeReadBytes;
}

template <typename Columns>
struct Decode;

template <>
struct Decode<PulseColumns> {
  static Result<std::size_t> from_file(const PulseFileReader& reader, const ApertureDetails& block,
                                       const BulkOptions& options, PulseColumns& columns) {
    return decode_pulse_columns(reader, block, options.settings, columns);
  }
  static Result<std::size_t> from_memory(const PulseFileReader& reader,
                                         std::span<const std::byte> records,
                                         const BulkOptions& options, PulseColumns& columns) {
    return decode_pulse_columns(reader, records, options.settings, columns);
  }
  static constexpr const char* kFailed = kPulsesFailed;
};

template <>
struct Decode<RecordColumns> {
  static Result<std::size_t> from_file(const PulseFileReader& reader, const ApertureDetails& block,
                                       const BulkOptions&, RecordColumns& columns) {
    VEK_TRY(decode_record_columns(reader, block, columns));
    return std::size_t{block.record_count};
  }
  static Result<std::size_t> from_memory(const PulseFileReader& reader,
                                         std::span<const std::byte> records, const BulkOptions&,
                                         RecordColumns& columns) {
    VEK_TRY(decode_record_columns(reader, records, columns));
    return records.size() / kRecordBytes;
  }
  static constexpr const char* kFailed = kRecordsFailed;
};

// The state all workers share.
template <typename Columns>
class BulkRun {
 public:
  BulkRun(const PulseFileReader& reader, const BulkPlan& plan, const BulkOptions& options,
          const BulkTargets& targets, std::vector<Batch> batches)
      : reader_(reader),
        plan_(plan),
        options_(options),
        targets_(targets),
        batches_(std::move(batches)) {
    const auto fields = bulk_table_fields(options.table);
    for (std::size_t i = 0; i < fields.size(); ++i)
      value_bytes_[i] = column_value_bytes(fields[i].kind);
  }

  void work() {
    Worker worker;
    for (std::size_t k; (k = next_batch_.fetch_add(1)) < batches_.size();) {
      // Every batch must pass its turn, or the workers after it would wait
      // forever: a batch that throws (memory, in practice) passes it empty
      // and stops the run.
      bool turned = false;
      try {
        run_batch(worker, k, turned);
      } catch (...) {
        out_of_memory_.store(true);
        stop_after(0);
        if (!turned) take_turn(k, 0);
      }
    }
  }

  Result<BulkResult> finish() {
    if (out_of_memory_.load()) throw std::bad_alloc();
    if (error_) return fail(*error_);
    BulkResult result;
    result.rows = next_row_;
    result.failures = std::move(failures_);
    std::ranges::sort(result.failures, {}, &ApertureFailure::aperture);
    return result;
  }

  std::vector<ApertureFailure>& failures() { return failures_; }

 private:
  struct Worker {
    Staging<Columns> staging;
    ColumnBuffer<std::byte> range;
    std::vector<std::pair<std::size_t, std::size_t>> kept;  // (block, rows)
  };

  void run_batch(Worker& worker, std::size_t k, bool& turned) {
    auto turn = [&](std::size_t rows) {
      turned = true;
      return take_turn(k, rows);
    };
    // Stopping at the first failure, batches past a failed one are not
    // needed; those before it still run, as one may hold a lower aperture's.
    if (k > failed_batch_.load(std::memory_order_relaxed)) {
      turn(0);
      return;
    }
    Status reserved = worker.staging.reserve(batches_[k].records);
    const std::span<const std::byte> range =
        reserved ? read_range(worker, batches_[k]) : std::span<const std::byte>{};
    // Without a filter, the rows of blocks already in memory are known
    // before decoding (every record, or every record with a duration), so
    // they are decoded straight into the table.
    if (!range.empty() && !options_.settings) {
      const std::size_t first_row = turn(count_rows(batches_[k], range));
      if (Status direct = decode_in_place(worker, k, range, first_row); !direct) {
        fail_run(direct.error());
      }
      return;
    }
    if (reserved) stage(worker, k, range);
    if (!reserved) worker.kept.clear();
    std::size_t rows = 0;
    for (const auto& [block, kept] : worker.kept) rows += kept;
    const std::size_t first_row = turn(rows);
    if (!reserved) {
      fail_run(reserved.error());
    } else {
      copy_out(worker, first_row);
    }
  }

  // The stored records of block i, within the batch's bytes.
  std::span<const std::byte> records_of(const Batch& batch, std::span<const std::byte> range,
                                        std::size_t i) const {
    const ApertureDetails& block = plan_.blocks[i];
    return range.subspan(records_offset(block) - plan_.blocks[batch.first].aperture_byteloc,
                         std::size_t{block.record_count} * kRecordBytes);
  }

  // The rows the batch's blocks give without a filter.
  std::size_t count_rows(const Batch& batch, std::span<const std::byte> range) const {
    if constexpr (std::is_same_v<Columns, RecordColumns>) {
      return batch.records;
    } else {
      std::size_t pulses = 0;
      for (std::size_t i = batch.first; i < batch.last; ++i) {
        const std::span<const std::byte> records = records_of(batch, range, i);
        for (std::size_t r = 0; r < records.size(); r += kRecordBytes) {
          // Every kind of record but a pulse has no duration (word 1).
          pulses += (records[r + 2] | records[r + 3]) != std::byte{0};
        }
      }
      return pulses;
    }
  }

  // Decodes the batch's blocks into the table from `first_row`, through the
  // staging columns for the columns nobody asked for.
  Status decode_in_place(Worker& worker, std::size_t k, std::span<const std::byte> range,
                         std::size_t first_row) {
    const Batch& batch = batches_[k];
    std::size_t row = 0;
    worker.kept.clear();
    for (std::size_t i = batch.first; i < batch.last; ++i) {
      const std::size_t count = plan_.blocks[i].record_count;
      if (first_row + row + count > targets_.capacity) {
        return fail(
            Error::internal(std::string(kTableOverrun) + std::to_string(first_row + row + count)));
      }
      Columns views = worker.staging.views(row, count);
      std::size_t field = 0;
      views.for_each_column([&](auto& column) {
        using T = typename std::remove_reference_t<decltype(column)>::value_type;
        if (std::byte* target = targets_.fields[field++]) {
          column = ColumnBuffer<T>::view(reinterpret_cast<T*>(target) + first_row + row, count);
        }
      });
      VEK_TRY_ASSIGN(
          const std::size_t kept,
          Decode<Columns>::from_memory(reader_, records_of(batch, range, i), options_, views));
      worker.kept.emplace_back(i, kept);
      row += kept;
    }
    fill_aperture_columns(worker, first_row);
    return {};
  }

  // Decodes the batch's blocks into the worker's staging columns; a block
  // that fails is left out (or stops the run).
  void stage(Worker& worker, std::size_t k, std::span<const std::byte> range) {
    const Batch& batch = batches_[k];
    worker.kept.clear();
    std::size_t row = 0;
    for (std::size_t i = batch.first; i < batch.last; ++i) {
      const ApertureDetails& block = plan_.blocks[i];
      Columns views = worker.staging.views(row, block.record_count);
      Result<std::size_t> kept =
          range.empty()
              ? Decode<Columns>::from_file(reader_, block, options_, views)
              : Decode<Columns>::from_memory(reader_, records_of(batch, range, i), options_, views);
      if (!kept) {
        record_failure(k, plan_.apertures[i], kept.error());
        if (!options_.skip_damaged) break;
        continue;
      }
      worker.kept.emplace_back(i, *kept);
      row += *kept;
    }
  }

  // The batch's bytes from one read, or nothing when the read fails (each
  // block is then read on its own, so that its failure is its own).
  std::span<const std::byte> read_range(Worker& worker, const Batch& batch) {
    if (!one_range(plan_, batch)) return {};
    const ApertureDetails& first = plan_.blocks[batch.first];
    const ApertureDetails& last = plan_.blocks[batch.last - 1];
    const std::uint64_t bytes = records_offset(last) +
                                std::uint64_t{last.record_count} * kRecordBytes -
                                first.aperture_byteloc;
    if (worker.range.capacity() < bytes) {
      auto buffer = ColumnBuffer<std::byte>::allocate(kRangeReadBytes);
      if (!buffer) return {};
      worker.range = std::move(*buffer);
    }
    const std::span<std::byte> out(worker.range.data(), bytes);
    if (!reader_.file().read_exact_at(first.aperture_byteloc, out)) return {};
    return out;
  }

  void record_failure(std::size_t k, std::uint64_t aperture, const Error& error) {
    const std::lock_guard hold(lock_);
    failures_.push_back({aperture, std::string(Decode<Columns>::kFailed) + error.message()});
    if (!options_.skip_damaged) stop_after(k);
  }

  void fail_run(const Error& error) {
    const std::lock_guard hold(lock_);
    if (!error_) error_ = error;
    stop_after(0);
  }

  void stop_after(std::size_t k) {
    std::size_t failed = failed_batch_.load(std::memory_order_relaxed);
    while (k < failed && !failed_batch_.compare_exchange_weak(failed, k)) {
    }
  }

  // Waits for batch k's turn and hands out its first table row.
  std::size_t take_turn(std::size_t k, std::size_t rows) {
    for (std::size_t turn; (turn = turn_.load(std::memory_order_acquire)) != k;) {
      turn_.wait(turn, std::memory_order_acquire);
    }
    const std::size_t first_row = next_row_;
    next_row_ += rows;
    turn_.store(k + 1, std::memory_order_release);
    turn_.notify_all();
    return first_row;
  }

  void copy_out(Worker& worker, std::size_t first_row) {
    std::size_t rows = 0;
    for (const auto& [block, kept] : worker.kept) rows += kept;
    if (first_row + rows > targets_.capacity) {
      fail_run(Error::internal(std::string(kTableOverrun) + std::to_string(first_row + rows)));
      return;
    }
    const auto bases = worker.staging.bases();
    for (std::size_t i = 0; i < bases.size(); ++i) {
      std::byte* target = targets_.fields[i];
      if (target == nullptr || rows == 0) continue;
      std::memcpy(target + first_row * value_bytes_[i], bases[i], rows * value_bytes_[i]);
    }
    fill_aperture_columns(worker, first_row);
  }

  void fill_aperture_columns(const Worker& worker, std::size_t first_row) {
    std::size_t row = first_row;
    for (const auto& [block, kept] : worker.kept) {
      const ApertureDetails& details = plan_.blocks[block];
      if (targets_.aperture_index)
        std::fill_n(targets_.aperture_index + row, kept, plan_.apertures[block]);
      if (targets_.aperture_x) std::fill_n(targets_.aperture_x + row, kept, details.aperture_x);
      if (targets_.aperture_y) std::fill_n(targets_.aperture_y + row, kept, details.aperture_y);
      if (targets_.row_in_block) {
        for (std::size_t j = 0; j < kept; ++j) targets_.row_in_block[row + j] = j;
      }
      row += kept;
    }
  }

  const PulseFileReader& reader_;
  const BulkPlan& plan_;
  const BulkOptions& options_;
  const BulkTargets& targets_;
  const std::vector<Batch> batches_;
  std::array<std::size_t, kColumnCount<Columns>> value_bytes_{};
  std::atomic<std::size_t> next_batch_{0};
  std::atomic<std::size_t> turn_{0};
  std::size_t next_row_ = 0;  // only the thread holding the turn touches it
  std::atomic<std::size_t> failed_batch_{SIZE_MAX};
  std::atomic<bool> out_of_memory_{false};
  std::mutex lock_;
  std::vector<ApertureFailure> failures_;
  std::optional<Error> error_;
};

template <typename Columns>
Result<BulkResult> run(const PulseFileReader& reader, const BulkPlan& plan,
                       const BulkOptions& options, const BulkTargets& targets) {
  // Stopping at the first failure, the blocks past the first unreadable
  // header are never needed: only a lower aperture's failure could come first.
  std::size_t blocks = plan.blocks.size();
  if (!options.skip_damaged && !plan.failures.empty()) {
    blocks = static_cast<std::size_t>(
        std::ranges::lower_bound(plan.apertures, plan.failures.front().aperture) -
        plan.apertures.begin());
  }
  std::vector<Batch> batches = make_batches(plan, blocks);
  const std::size_t threads = std::clamp<std::size_t>(batches.size(), 1, options.threads);
  BulkRun<Columns> bulk(reader, plan, options, targets, std::move(batches));
  run_workers(threads, [&](std::size_t) { bulk.work(); });
  // Stopping at the first failure, only the first header failure can matter.
  const std::size_t header_failures =
      options.skip_damaged ? plan.failures.size() : std::min<std::size_t>(plan.failures.size(), 1);
  for (std::size_t i = 0; i < header_failures; ++i) {
    const ApertureFailure& header = plan.failures[i];
    bulk.failures().push_back(
        {header.aperture, std::string(Decode<Columns>::kFailed) + header.message});
  }
  VEK_TRY_ASSIGN(BulkResult result, bulk.finish());
  if (!options.skip_damaged && result.failures.size() > 1) result.failures.resize(1);
  return result;
}

}  // namespace

std::size_t column_value_bytes(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kU16:
      return 2;
    case ColumnKind::kU32:
    case ColumnKind::kF32:
      return 4;
    case ColumnKind::kU64:
    case ColumnKind::kF64:
      return 8;
    case ColumnKind::kRecordType:
      return sizeof(RecordType);
  }
  return 0;
}

std::span<const TableField> bulk_table_fields(BulkTable table) {
  if (table == BulkTable::kPulses) return kPulseFields;
  return kRecordFields;
}

Result<BulkResult> read_bulk(const PulseFileReader& reader, const BulkPlan& plan,
                             const BulkOptions& options, const BulkTargets& targets) {
  if (options.table == BulkTable::kPulses) return run<PulseColumns>(reader, plan, options, targets);
  return run<RecordColumns>(reader, plan, options, targets);
}

}  // namespace vek
