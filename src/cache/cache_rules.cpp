/*
 * Clamps a clock set before 1970 to 0, as the unsigned cast would make a negative count huge.
 */
#include "cache/cache_rules.hpp"

#include <chrono>

namespace plimo::cache {
std::uint64_t system_now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace plimo::cache
