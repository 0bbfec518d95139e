#include "bridge/capabilities.hpp"

#include <algorithm>

namespace plimo {

WindowRole role_of_label(std::string_view label) {
  return label == kMainLabel ? WindowRole::Main : WindowRole::Content;
}

std::string_view role_name(WindowRole role) { return role == WindowRole::Main ? "main" : "content"; }

const std::vector<std::string>& capabilities(WindowRole role) {
  static const std::vector<std::string> main_caps = {
      "secure.get",        "secure.set",
      "secure.delete",     "files.download",
      "files.download.cancel", "files.save",
      "clipboard.image",   "window.open",
      "window.close",      "window.reset",
      "cache.fetch",       "cache.fetch.cancel",
      "cache.list",        "cache.remove",
      "cache.clear",       "cache.usage",
      "cache.read",        "cache.pin",
      "notification.permission", "notification.request",
      "notification.show",
  };
  static const std::vector<std::string> content_caps = {
      "secure.get",   "secure.set",         "secure.delete", "files.save",
      "clipboard.image", "window.open",     "window.close",  "window.reset",
      "cache.fetch",  "cache.fetch.cancel", "cache.list",    "cache.remove",
      "cache.clear",  "cache.usage",        "cache.read",    "cache.pin",
  };
  return role == WindowRole::Main ? main_caps : content_caps;
}

bool content_may_call(std::string_view method) {
  if (method == kShellReady || method.starts_with(kCachePrefix)) return true;
  const auto& caps = capabilities(WindowRole::Content);
  return std::find(caps.begin(), caps.end(), method) != caps.end();
}

}  // namespace plimo
