#include "base/thread_pool.hpp"

#include <algorithm>

#include "base/usable_cpus.hpp"

namespace plimo {

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      idle_timeout_(idle_timeout) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads_; ++i) start_thread_locked();
}

ThreadPool::~ThreadPool() { shutdown(); }

Status ThreadPool::start_thread_locked() {
  // The new worker waits for the lock held here before it looks at the queue.
  Status started = workers_.start([this] { worker_loop(); });
  if (!started) return Status::failure(name_ + ": " + started.error());
  ++threads_;
  return {};
}

Status ThreadPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return Status::failure(name_ + ": task cancelled, the runtime is shutting down");
    if (idle_ <= jobs_.size() && threads_ < max_threads_) {
      Status started = start_thread_locked();
      if (!started && threads_ == 0) return started;
    }
    jobs_.push_back(std::move(job));
  }
  // Woken after the lock is released, the worker does not block on it at once.
  wake_.notify_one();
  return {};
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool timed_out = !wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty() && (stopping_ || (timed_out && threads_ > min_threads_))) break;
    if (jobs_.empty()) continue;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  --threads_;
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Workers run what is queued, then leave; joined here, none outlives the pool.
  workers_.join_all();
}

namespace {
std::size_t call_threads() { return std::max<std::size_t>(2, usable_cpus()); }
}  // namespace

void Runtime::shutdown() {
  calls.shutdown();
  blocking.shutdown();
}

Runtime::Runtime()
    : calls("calls", call_threads(), call_threads(), std::chrono::seconds(10)),
      blocking("blocking", 0, 64, std::chrono::seconds(10)) {}

}  // namespace plimo
