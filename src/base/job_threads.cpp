#include "base/job_threads.hpp"

#include <system_error>

namespace plimo {

Status JobThreads::start(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  join_finished_locked();
  running_.emplace_back();
  try {
    // The thread waits for the lock held here, so it finds its own entry filled in.
    running_.back() = std::thread(&JobThreads::run, this, std::move(job), std::prev(running_.end()));
  } catch (const std::system_error& e) {
    running_.pop_back();
    return Status::failure(std::string("cannot start a thread: ") + e.what());
  }
  return {};
}

void JobThreads::run(std::function<void()> job, std::list<std::thread>::iterator self) {
  job();
  job = nullptr;
  std::lock_guard lock(mutex_);
  finished_.splice(finished_.end(), running_, self);
  if (running_.empty()) all_finished_.notify_all();
}

void JobThreads::join_finished_locked() {
  // Threads in this list hold no lock any more; they are leaving or gone.
  for (auto& thread : finished_) thread.join();
  finished_.clear();
}

void JobThreads::join_all() {
  std::unique_lock lock(mutex_);
  all_finished_.wait(lock, [&] { return running_.empty(); });
  join_finished_locked();
}

}  // namespace plimo
