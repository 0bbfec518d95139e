#include "base/usable_cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace plimo {

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // More processors than a cpu_set_t holds: the machine's count is the better answer then.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace plimo
