/*
 * Tests the names a page chooses against fixed ASCII ranges, which do not depend on the locale and
 * refuse each byte of a non-ASCII character, and reads the system clock.
 */
#include "cache/cache_rules.hpp"

#include <chrono>

namespace plimo::cache {
namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum(char c) { return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

}  // namespace

bool valid_namespace(std::string_view ns) {
  if (ns.empty() || ns.size() > 32 || ns[0] == '-') return false;
  for (char c : ns)
    if (!is_lower_or_digit(c) && c != '-') return false;
  return true;
}

bool valid_key(std::string_view key) {
  // The empty test must come before key[0]. With the leading dot and "/" both refused, neither
  // ".." nor a path can be a key.
  if (key.empty() || key.size() > 128 || key[0] == '.') return false;
  for (char c : key)
    if (!is_word(c)) return false;
  return true;
}

bool valid_request_id(std::string_view id) {
  // Unlike a key, an id may start with a dot.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!is_word(c)) return false;
  return true;
}

std::uint64_t system_now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A plain cast would turn a negative count into a huge time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace plimo::cache
