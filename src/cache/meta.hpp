// The entry record kept as meta.json beside each body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.hpp"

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

// Records the cache writes are a few dozen bytes; room is left for members another writer adds,
// but a record is never read without bound (a sparse file, a device).
inline constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{4} << 20;
// The record an open meta.json holds; nothing when it is longer than kMaxRecordBytes, changes
// length while read, or does not parse.
std::optional<Meta> read_meta(const ReadOnlyFile& file);

}  // namespace plimo::cache
