#include "cache/cache_rules.hpp"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "base/text.hpp"

namespace plimo::cache {
namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum(char c) { return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

std::array<unsigned char, 16> random_uuid_bytes() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) throw std::runtime_error("no random bytes from the system");
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

}  // namespace

bool valid_namespace(std::string_view ns) {
  if (ns.empty() || ns.size() > 32 || ns[0] == '-') return false;
  for (char c : ns)
    if (!is_lower_or_digit(c) && c != '-') return false;
  return true;
}

bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > 128 || key[0] == '.') return false;
  for (char c : key)
    if (!is_word(c)) return false;
  return true;
}

bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!is_word(c)) return false;
  return true;
}

std::uint64_t system_now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string uuid_v4_simple() {
  auto bytes = random_uuid_bytes();
  return hex_lower({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string uuid_v4() {
  std::string hex = uuid_v4_simple();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20);
}

}  // namespace plimo::cache
