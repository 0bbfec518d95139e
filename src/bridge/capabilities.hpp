// Which bridge methods each kind of window may call, read from the bridge contract. The same lists
// go into the bridge script's `caps` and decide the dispatcher's main/content rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plimo {

enum class WindowRole { Main, Content };

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kContentLabelPrefix = "content-";
inline constexpr std::string_view kShellReady = "shell.ready";
// Every name of this family goes to the cache, which answers those it does not know.
inline constexpr std::string_view kCachePrefix = "cache.";

WindowRole role_of_label(std::string_view label);
std::string_view role_name(WindowRole role);
const std::vector<std::string>& capabilities(WindowRole role);
// Content windows may call `shell.ready`, every "cache." name (the cache's router answers those it
// does not know) and their capability list; the main window may call everything.
bool content_may_call(std::string_view method);

}  // namespace plimo
