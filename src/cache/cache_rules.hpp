// Names the page chooses for cache content, and the few shared definitions of the cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plimo::cache {

// 1 to 32 of a-z, 0-9 and "-", not starting with "-".
bool valid_namespace(std::string_view ns);
// 1 to 128 of A-Z, a-z, 0-9, ".", "_", "-", not starting with ".": the store's own working
// names all start with ".", so they never collide with entries.
bool valid_key(std::string_view key);
// 1 to 64 of A-Z, a-z, 0-9, ".", "_", "-".
bool valid_request_id(std::string_view id);

// Sizes and counts stop at the largest value rather than wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Milliseconds since 1970 on the system clock; 0 before 1970.
std::uint64_t system_now_ms();

inline constexpr std::string_view kSrcPrefix = "https://plimo-cache.localhost/";

}  // namespace plimo::cache
