#include "base/usable_cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace plimo {
namespace {

// A program pinned to some cores (taskset, a container's cpuset) gets that many threads, not one
// per core of the machine.
TEST(UsableCpus, FollowsTheAffinityNotTheMachine) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  EXPECT_EQ(usable_cpus(), allowed.size());

  // Pinned on a thread of its own, so that the rest of the suite keeps every core.
  std::thread([&] {
    for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
      if (want > allowed.size()) continue;
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < want; ++i) CPU_SET(allowed[i], &some);
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      EXPECT_EQ(usable_cpus(), want);
    }
  }).join();
}

}  // namespace
}  // namespace plimo
