// Paths to and from the UTF-8 text every other layer speaks. A path's narrow form is not UTF-8 on
// Windows: a path made from a std::string reads it in the code page (GCC's library: byte by byte
// as Latin-1), and string() gives the code page back (GCC's library: UTF-8), so a folder below a
// user name outside ASCII would name another folder. The char8_t forms are UTF-8 everywhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plimo {

// Throws std::filesystem::filesystem_error on Windows when `text` is not valid UTF-8.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace plimo
