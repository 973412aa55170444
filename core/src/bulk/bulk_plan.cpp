#include "bulk/bulk_plan.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "bulk/thread_pool.h"
#include "common/os_error.h"
#include "pulse_reader/block_reader.h"
#include "pulse_reader/headers/block_layout.h"

// Reading 16 bytes per header (and asking the file's size each time, as
// read_block_header does) costs two system calls per aperture, which on a
// file of many small blocks is as much as decoding them. Headers that lie
// close together, as consecutive blocks do, are read together instead.

namespace vek {
namespace {

// Headers per claim of a worker: enough to make the shared counter cheap.
constexpr std::size_t kHeadersPerClaim = 1024;
// Headers within this distance of the first come from the same read.
constexpr std::uint64_t kWindowBytes = 256 * 1024;

// The bytes of one read that covers the headers of several blocks.
class HeaderWindow {
 public:
  HeaderWindow() : bytes_(kWindowBytes) {}

  // The header at `offset` when this window holds it.
  const std::byte* find(std::uint64_t offset) const {
    if (offset < start_ || offset - start_ + kBlockHeaderBytes > size_) return nullptr;
    return bytes_.data() + (offset - start_);
  }

  // Reads [start, end); false when the read fails.
  bool load(const InputFile& file, std::uint64_t start, std::uint64_t end) {
    size_ = 0;
    if (!file.read_exact_at(start, std::span(bytes_.data(), end - start))) return false;
    start_ = start;
    size_ = end - start;
    return true;
  }

 private:
  std::vector<std::byte> bytes_;
  std::uint64_t start_ = 0;
  std::uint64_t size_ = 0;
};

// Reads the headers of apertures [first, last), with the same results and
// messages as read_block_header; those it cannot serve from a window of the
// file it leaves to read_block_header.
void read_headers(const PulseFileReader& reader, std::span<const std::uint64_t> apertures,
                  std::uint64_t file_size, HeaderWindow& window,
                  std::span<std::optional<ApertureDetails>> found,
                  std::vector<ApertureFailure>& failures) {
  std::vector<std::optional<std::uint64_t>> offsets(apertures.size());
  for (std::size_t i = 0; i < apertures.size(); ++i) {
    auto offset = reader.lookup_offset(apertures[i]);
    if (offset) offsets[i] = *offset;
  }
  for (std::size_t i = 0; i < apertures.size(); ++i) {
    const std::byte* bytes = nullptr;
    if (offsets[i] && file_size >= kBlockHeaderBytes &&
        *offsets[i] <= file_size - kBlockHeaderBytes) {
      const std::uint64_t start = *offsets[i];
      bytes = window.find(start);
      if (bytes == nullptr) {
        std::uint64_t end = start + kBlockHeaderBytes;
        for (std::size_t j = i + 1; j < apertures.size() && offsets[j]; ++j) {
          const std::uint64_t next = *offsets[j];
          if (next < start || next - start > kWindowBytes - kBlockHeaderBytes ||
              next > file_size - kBlockHeaderBytes) {
            break;
          }
          end = std::max(end, next + kBlockHeaderBytes);
        }
        if (window.load(reader.file(), start, end)) bytes = window.find(start);
      }
    }
    if (bytes != nullptr) {
      const ApertureBlockHeader header = parse_block_header(
          std::span<const std::byte, kBlockHeaderBytes>(bytes, kBlockHeaderBytes));
      if (file_size - *offsets[i] - kBlockHeaderBytes >=
          std::uint64_t{header.record_count} * kRecordBytes) {
        found[i] = ApertureDetails{*offsets[i], header.aperture_x, header.aperture_y,
                                   header.aperture_index, header.record_count};
        continue;
      }
    }
    auto details = read_block_header(reader, apertures[i]);
    if (details) {
      found[i] = *details;
    } else {
      failures.push_back({apertures[i], details.error().message()});
    }
  }
}

}  // namespace

BulkPlan plan_bulk_read(const PulseFileReader& reader, std::span<const std::uint64_t> apertures,
                        std::size_t threads) {
  std::vector<std::optional<ApertureDetails>> found(apertures.size());
  std::vector<ApertureFailure> failures;
  std::mutex failures_lock;
  std::atomic<std::size_t> next{0};
  const std::size_t claims = (apertures.size() + kHeadersPerClaim - 1) / kHeadersPerClaim;
  // Without the file's size every header goes through read_block_header.
  const std::uint64_t file_size = reader.file().size().value_or(0);
  run_workers(std::clamp<std::size_t>(claims, 1, threads), [&](std::size_t) {
    HeaderWindow window;
    std::vector<ApertureFailure> claimed_failures;
    for (std::size_t first; (first = next.fetch_add(kHeadersPerClaim)) < apertures.size();) {
      const std::size_t count = std::min(kHeadersPerClaim, apertures.size() - first);
      read_headers(reader, apertures.subspan(first, count), file_size, window,
                   std::span(found).subspan(first, count), claimed_failures);
    }
    const std::lock_guard hold(failures_lock);
    failures.insert(failures.end(), claimed_failures.begin(), claimed_failures.end());
  });

  BulkPlan plan;
  plan.apertures.reserve(apertures.size() - failures.size());
  plan.blocks.reserve(apertures.size() - failures.size());
  for (std::size_t i = 0; i < apertures.size(); ++i) {
    if (!found[i]) continue;
    plan.apertures.push_back(apertures[i]);
    plan.blocks.push_back(*found[i]);
    plan.record_count += found[i]->record_count;
  }
  std::ranges::sort(failures, {}, &ApertureFailure::aperture);
  plan.failures = std::move(failures);
  return plan;
}

}  // namespace vek
