#include "base/random_id.hpp"

#include <sys/random.h>

#include <array>
#include <stdexcept>

#include "base/text.hpp"

namespace plimo {
namespace {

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

std::string uuid_v4_simple() {
  auto bytes = random_uuid_bytes();
  return hex_lower({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string uuid_v4() {
  std::string hex = uuid_v4_simple();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20);
}

}  // namespace plimo
