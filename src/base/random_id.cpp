#include "base/random_id.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "base/text.hpp"

namespace plimo {
namespace {

void fill_random(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("no random bytes from the system");
    filled += static_cast<std::size_t>(got);
  }
}

std::array<unsigned char, 16> random_uuid_bytes() {
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

}  // namespace

std::string uuid_v4_simple() {
  auto bytes = random_uuid_bytes();
  return hex_lower({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string random_alphanumeric(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes at or above the largest multiple of 62 are dropped, so every character is equally likely.
  constexpr std::size_t kUnbiasedLimit = 256 - 256 % kAlphabet.size();
  std::string out;
  out.reserve(count);
  std::array<unsigned char, 32> pool{};
  while (out.size() < count) {
    fill_random(pool.data(), pool.size());
    for (unsigned char byte : pool) {
      if (out.size() == count) break;
      if (byte < kUnbiasedLimit) out += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return out;
}

std::string uuid_v4() {
  std::string hex = uuid_v4_simple();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20);
}

}  // namespace plimo
