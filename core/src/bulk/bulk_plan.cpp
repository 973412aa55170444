#include "bulk/bulk_plan.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "bulk/thread_pool.h"
#include "pulse_reader/block_reader.h"

namespace vek {
namespace {

// Headers per claim of a worker: enough to make the shared counter cheap.
constexpr std::size_t kHeadersPerClaim = 1024;

}  // namespace

BulkPlan plan_bulk_read(const PulseFileReader& reader, std::span<const std::uint64_t> apertures,
                        std::size_t threads) {
  std::vector<std::optional<ApertureDetails>> found(apertures.size());
  std::vector<ApertureFailure> failures;
  std::mutex failures_lock;
  std::atomic<std::size_t> next{0};
  const std::size_t claims = (apertures.size() + kHeadersPerClaim - 1) / kHeadersPerClaim;
  run_workers(std::clamp<std::size_t>(claims, 1, threads), [&](std::size_t) {
    for (std::size_t first; (first = next.fetch_add(kHeadersPerClaim)) < apertures.size();) {
      const std::size_t last = std::min(first + kHeadersPerClaim, apertures.size());
      for (std::size_t i = first; i < last; ++i) {
        auto details = read_block_header(reader, apertures[i]);
        if (details) {
          found[i] = *details;
        } else {
          const std::lock_guard hold(failures_lock);
          failures.push_back({apertures[i], details.error().message()});
        }
      }
    }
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
