// The few shared definitions of the cache; the names the page chooses are the contract's rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plimo::cache {

// Sizes and counts stop at the largest value rather than wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Milliseconds since 1970 on the system clock; 0 before 1970.
std::uint64_t system_now_ms();

inline constexpr std::string_view kSrcPrefix = "https://plimo-cache.localhost/";

}  // namespace plimo::cache
