#include "base/random_id.hpp"

#include <sys/random.h>

#include <array>
#include <stdexcept>
#include <string_view>

#include "base/text.hpp"

namespace plimo {
namespace {

template <std::size_t N>
std::array<unsigned char, N> random_bytes() {
  std::array<unsigned char, N> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) throw std::runtime_error("no random bytes from the system");
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::array<unsigned char, 16> random_uuid_bytes() {
  auto bytes = random_bytes<16>();
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

}  // namespace

std::string uuid_v4_simple() {
  auto bytes = random_uuid_bytes();
  return hex_lower({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string uuid_v4() {
  std::string hex = uuid_v4_simple();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20);
}

std::string random_letters_digits(std::size_t count) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes from 248 up would favour the first eight characters; they are drawn again.
  constexpr std::size_t kFairLimit = 256 - 256 % kAlphabet.size();
  std::string name;
  while (name.size() < count) {
    for (unsigned char byte : random_bytes<32>()) {
      if (name.size() == count) break;
      if (byte < kFairLimit) name += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return name;
}

}  // namespace plimo
