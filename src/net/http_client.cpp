/*
 * Reads a raw Content-Length strictly, so that a missing, malformed or overflowing value gives
 * nothing instead of a wrong byte count.
 */
#include "net/http_client.hpp"

#include <limits>

namespace plimo {

std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return std::nullopt;
  std::string_view digits = *raw;
  for (char c : digits)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product would wrap silently: after 1844674407370955161 a 5
    // still fits, a 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace plimo
