/*
 * Turns bytes from the system's random source into UUID text and alphanumeric names; the
 * hyphenated UUID is cut from the plain one, so both share the same bytes and formatting.
 */
#include "base/random_id.hpp"

#include <array>
#include <string_view>

#include "base/random_source.hpp"
#include "base/text.hpp"

namespace plimo {
namespace {

std::array<unsigned char, 16> random_uuid_bytes() {
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  // The high half of byte 6 is the version, 4: 0xB7 becomes 0x47.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 are the variant, binary 10: 0xF1 becomes 0xB1.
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
      // The limit is 256 - 8 = 248: byte 247 gives index 61, the "9", while 248 to 255 are skipped
      // and the outer loop refills the pool if characters are still missing.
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
