// Where text in UTF-8 (bridge arguments, the platform's folder names, dialog answers) becomes a
// path, and back. The one place of the conversion: on Windows a path holds UTF-16, which the wide
// file calls take as they are, and a narrow string would otherwise be read in the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plimo {

std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace plimo
