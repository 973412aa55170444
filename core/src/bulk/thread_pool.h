#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vek {

// The number of processors this process may run on (at least 1).
std::size_t available_processors();

// Runs work(worker) for worker 0..threads-1, the calling thread being worker
// 0, and returns when all have finished. An exception thrown by any worker is
// rethrown here once every worker is done, so none escapes a thread.
template <typename Work>
void run_workers(std::size_t threads, Work&& work) {
  std::vector<std::exception_ptr> failures(threads);
  auto guarded = [&](std::size_t worker) {
    try {
      work(worker);
    } catch (...) {
      failures[worker] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> others;
    others.reserve(threads > 0 ? threads - 1 : 0);
    for (std::size_t worker = 1; worker < threads; ++worker) others.emplace_back(guarded, worker);
    guarded(0);
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace vek
