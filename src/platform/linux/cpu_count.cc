#include "platform/process.h"

#include <sched.h>

#include <thread>

unsigned UsableCpuCount() {
  // The mask may be larger than a cpu_set_t on hosts with many CPUs: grow it until it fits.
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
  }
  const unsigned fallback = std::thread::hardware_concurrency();
  return fallback > 0 ? fallback : 1;
}
