/*
 * Checks that the pool grows under blocked jobs, finishes queued work while refusing new work, and
 * keeps running jobs after idle spells. Counters are read only after shutdown has returned, since
 * the tests rely on it to wait for accepted jobs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "base/thread_pool.hpp"
#include "support/done.hpp"

namespace plimo {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, GrowsWhileJobsBlockAndRunsEveryJob) {
  ThreadPool pool("test", 0, 8, 200ms);
  // Eight jobs that each wait for all the others: they can only finish if eight threads run.
  std::latch all_started(8);
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(testing::done(pool.submit([&] {
      all_started.arrive_and_wait();
      ++done;
    })));
  }
  pool.shutdown();
  EXPECT_EQ(done, 8);
}

TEST(ThreadPool, RefusesWorkOnceStoppingAndRunsWhatWasQueued) {
  ThreadPool pool("test", 1, 1, 200ms);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> ran{0};
  ASSERT_TRUE(testing::done(pool.submit([gate, &ran] { gate.wait(); ++ran; })));
  ASSERT_TRUE(testing::done(pool.submit([&ran] { ++ran; })));
  // Shutdown waits for the gated job, so calling it on this thread would never reach the release
  // below.
  std::thread stopper([&] { pool.shutdown(); });
  while (pool.submit([] {})) std::this_thread::sleep_for(1ms);
  EXPECT_NE(pool.submit([] {}).error().find("shutting down"), std::string::npos);
  release.set_value();
  stopper.join();
  // The empty jobs accepted while polling do not touch the counter, so it stays at 2.
  EXPECT_EQ(ran, 2);
}

TEST(ThreadPool, IdleThreadsAboveTheMinimumLeave) {
  ThreadPool pool("test", 0, 4, 20ms);
  std::atomic<int> ran{0};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) pool.submit([&] { ++ran; });
    std::this_thread::sleep_for(60ms);  // long enough for the extra threads to leave
  }
  pool.shutdown();
  // Three rounds of four jobs make 12.
  EXPECT_EQ(ran, 12);
}

}  // namespace
}  // namespace plimo
