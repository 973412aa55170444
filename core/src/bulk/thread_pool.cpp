#include "bulk/thread_pool.h"

#include <sched.h>

namespace vek {

std::size_t available_processors() {
  // The affinity mask, unlike the machine's core count, honours the CPU set
  // a container or `taskset` gives the process.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace vek
