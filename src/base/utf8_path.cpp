#include "base/utf8_path.hpp"

namespace plimo {

// Through char8_t, which the standard library converts as UTF-8 on every system (to UTF-16 on
// Windows, unchanged elsewhere).
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace plimo
