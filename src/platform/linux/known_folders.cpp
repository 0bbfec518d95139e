#include "platform/linux/known_folders.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <string_view>

namespace plimo::linux_backend {
namespace {

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // The XDG rules ignore relative values: they would resolve against whatever the working
  // directory happens to be.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> xdg_directory(const char* variable, const char* below_home) {
  if (auto set = absolute_env(variable)) return set;
  auto home = absolute_env("HOME");
  if (!home) return std::nullopt;
  while (!home->empty() && home->back() == '/') home->pop_back();
  return *home + below_home;
}

}  // namespace

std::optional<std::string> xdg_data_home() {
  return xdg_directory("XDG_DATA_HOME", "/.local/share");
}

std::optional<std::string> xdg_cache_home() { return xdg_directory("XDG_CACHE_HOME", "/.cache"); }

std::optional<std::string> xdg_download_dir() {
  auto home = absolute_env("HOME");
  if (home)
    while (home->size() > 1 && home->back() == '/') home->pop_back();
  if (auto config = xdg_directory("XDG_CONFIG_HOME", "/.config")) {
    std::ifstream dirs(*config + "/user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    std::string line;
    while (std::getline(dirs, line)) {
      // The file's own format: one shell assignment per line, the value in double quotes and
      // either absolute or starting with $HOME.
      if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"') continue;
      std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
      if (value.starts_with("$HOME")) {
        if (!home) return std::nullopt;
        std::string rest = value.substr(5);
        if (!rest.empty() && rest.front() != '/') continue;
        return (*home == "/" ? std::string() : *home) + rest;
      }
      if (value.starts_with('/')) return value;
    }
  }
  if (!home) return std::nullopt;
  return (*home == "/" ? std::string() : *home) + "/Downloads";
}

std::optional<std::string> download_folder() {
  auto folder = xdg_download_dir();
  if (!folder) return std::nullopt;
  // A link to a folder is the user's own arrangement and is used as it is.
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (!std::filesystem::is_directory(*folder, error)) return std::nullopt;
  return folder;
}

}  // namespace plimo::linux_backend
