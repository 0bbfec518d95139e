// The entry record kept as meta.json beside each body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimo::cache {

struct Meta {
  std::uint64_t size = 0;
  std::string type;
  std::uint64_t created_at = 0;
  std::uint64_t last_access_at = 0;
  friend bool operator==(const Meta&, const Meta&) = default;
};

// Compact JSON with the members always in the order size, type, createdAt, lastAccessAt.
std::string serialize_meta(const Meta& meta);
// All four members required (numbers as non-negative 64-bit integers, type a string); other
// members ignored.
std::optional<Meta> parse_meta(std::string_view text);

}  // namespace plimo::cache
