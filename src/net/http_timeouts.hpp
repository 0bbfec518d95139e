// How long an HTTP transfer may wait at each stage, the same for every client.
#pragma once

#include <chrono>
#include <optional>

namespace plimo {

struct HttpTimeouts {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds head{30'000};
  // Counted from the head. None: a body takes as long as it takes (a download of any size on any
  // line), and only its caller can end it.
  std::optional<std::chrono::milliseconds> body{std::chrono::milliseconds{1'800'000}};
  // Counted from the head, with or without a body allowance: a body that brings nothing this
  // long, or less than a byte a second over this long, has stalled (see net/idle_watch.hpp).
  std::chrono::milliseconds idle{60'000};
};

}  // namespace plimo
