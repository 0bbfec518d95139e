// A pool of threads running queued jobs. It keeps `min_threads` alive and grows up to
// `max_threads` while jobs wait; threads above the minimum leave after `idle_timeout` without work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/job_threads.hpp"
#include "base/status.hpp"

namespace plimo {

class ThreadPool {
 public:
  using Job = std::function<void()>;

  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle_timeout);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Fails when the job never will run: the pool is stopping, or no thread could be started for it.
  Status submit(Job job);
  // Runs what is queued, then joins every thread; later submissions are refused.
  void shutdown();

 private:
  void worker_loop();
  Status start_thread_locked();

  const std::string name_;
  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  // Last: the workers use everything above and are joined by shutdown().
  JobThreads workers_;
};

// The asynchronous runtime: a pool for call tasks and a separate pool for blocking work, so slow
// work never occupies the threads that answer calls.
struct Runtime {
  Runtime();
  // Runs what is queued and joins every thread: calls first, since they hand work to the
  // blocking pool.
  void shutdown();
  ThreadPool calls;
  ThreadPool blocking;
};

}  // namespace plimo
