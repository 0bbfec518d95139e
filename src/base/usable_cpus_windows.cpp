/*
 * Counts the set bits of the process's affinity mask, falling back to the standard library's
 * count.
 */
#include "base/usable_cpus.hpp"

#include <windows.h>

#include <bit>
#include <algorithm>
#include <thread>

namespace plimo {

std::size_t usable_cpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // The call can succeed with a zero mask when the process's threads span several processor
  // groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace plimo
