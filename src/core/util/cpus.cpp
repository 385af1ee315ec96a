/*
 * Counts the CPUs in the affinity mask; hardware_concurrency may return 0, hence the floor of 1.
 */
#include "core/util/cpus.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace parvel {

int usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace parvel
