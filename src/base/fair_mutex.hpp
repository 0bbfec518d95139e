// A mutex that serves its waiters in the order they came. A thread that walks a large structure
// in many short holds would otherwise take a plain mutex again before a woken waiter gets to run,
// and a lookup could wait for the whole walk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plimo {

class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace plimo
