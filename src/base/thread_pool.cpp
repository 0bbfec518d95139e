#include "base/thread_pool.hpp"

#include <algorithm>
#include <system_error>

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

std::string ThreadPool::start_thread_locked() {
  join_finished_locked();
  threads_.emplace_back();
  try {
    // The worker waits for the lock held here, so it finds its own entry filled in.
    threads_.back() = std::thread(&ThreadPool::worker_loop, this, std::prev(threads_.end()));
  } catch (const std::system_error& e) {
    threads_.pop_back();
    return name_ + ": cannot start a thread: " + e.what();
  }
  return {};
}

void ThreadPool::join_finished_locked() {
  for (auto& thread : finished_) thread.join();
  finished_.clear();
}

std::string ThreadPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return name_ + ": task cancelled, the runtime is shutting down";
    if (idle_ <= jobs_.size() && threads_.size() < max_threads_) {
      std::string error = start_thread_locked();
      if (!error.empty() && threads_.empty()) return error;
    }
    jobs_.push_back(std::move(job));
  }
  // Woken after the lock is released, the worker does not block on it at once.
  wake_.notify_one();
  return {};
}

void ThreadPool::worker_loop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool timed_out = !wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty() && (stopping_ || (timed_out && threads_.size() > min_threads_))) break;
    if (jobs_.empty()) continue;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  finished_.splice(finished_.end(), threads_, self);
  if (threads_.empty()) all_exited_.notify_all();
}

void ThreadPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_exited_.wait(lock, [&] { return threads_.empty(); });
  join_finished_locked();
}

namespace {
std::size_t call_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

void Runtime::shutdown() {
  calls.shutdown();
  blocking.shutdown();
}

Runtime::Runtime()
    : calls("calls", call_threads(), call_threads(), std::chrono::seconds(10)),
      blocking("blocking", 0, 64, std::chrono::seconds(10)) {}

}  // namespace plimo
