// Waits for a condition that another thread makes true, polling briefly; the limit is generous so
// a busy machine only makes a passing test slower, never a failing one.
#pragma once

#include <chrono>
#include <thread>

namespace plimo::testing {

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace plimo::testing
