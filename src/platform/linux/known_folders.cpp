#include "platform/linux/known_folders.hpp"

#include <cstdlib>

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

}  // namespace plimo::linux_backend
