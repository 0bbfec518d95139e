// Tells a stalled body from a slow one, the same for every client: a body that brings nothing
// for a whole allowance, or less than a byte a second on average over one, is stalled. A server
// that stops sending (or sends a byte now and then to look alive) would otherwise hold the
// transfer, its thread and its connection for as long as the caller waits.
#pragma once

#include <chrono>
#include <cstdint>

namespace plimo {

class IdleWatch {
 public:
  using Clock = std::chrono::steady_clock;

  IdleWatch(std::chrono::milliseconds allowance, Clock::time_point now)
      : allowance_(allowance), last_byte_(now), window_from_(now) {}

  void received(std::uint64_t bytes, Clock::time_point now) {
    if (bytes == 0) return;
    last_byte_ = now;
    in_window_ += bytes;
  }

  // Checked from time to time while the body runs; each full allowance starts a new window.
  bool stalled(Clock::time_point now) {
    if (now - last_byte_ >= allowance_) return true;
    if (now - window_from_ < allowance_) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_from_).count() / 1000;
    const bool too_slow = in_window_ < static_cast<std::uint64_t>(seconds);
    window_from_ = now;
    in_window_ = 0;
    return too_slow;
  }

  static constexpr const char* kError = "the body stalled: too little came within the idle allowance";

 private:
  std::chrono::milliseconds allowance_;
  Clock::time_point last_byte_;
  Clock::time_point window_from_;
  std::uint64_t in_window_ = 0;
};

}  // namespace plimo
