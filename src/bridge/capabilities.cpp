/*
 * Derives each role's method list from the contract table, once, and answers from it whether a
 * content window may call a name.
 */
#include "bridge/capabilities.hpp"

#include <algorithm>

#include "bridge/contract.hpp"

namespace plimo {

// Every label but "main" counts as Content, even an unknown one, so labels must be vetted first,
// as check_caller does.
WindowRole role_of_label(std::string_view label) {
  return label == kMainLabel ? WindowRole::Main : WindowRole::Content;
}

std::string_view role_name(WindowRole role) { return role == WindowRole::Main ? "main" : "content"; }

const std::vector<std::string>& capabilities(WindowRole role) {
  auto listed_for = [](WindowRole r) {
    std::vector<std::string> names;
    for (const auto& method : bridge_methods())
      if (method.listed && (r == WindowRole::Main || !method.main_only)) names.emplace_back(method.name);
    return names;
  };
  static const std::vector<std::string> main_caps = listed_for(WindowRole::Main);
  static const std::vector<std::string> content_caps = listed_for(WindowRole::Content);
  return role == WindowRole::Main ? main_caps : content_caps;
}

bool content_may_call(std::string_view method) {
  // shell.ready is not marked as listed in the contract, so the search below would refuse it.
  if (method == kShellReady || method.starts_with(kCachePrefix)) return true;
  const auto& caps = capabilities(WindowRole::Content);
  return std::find(caps.begin(), caps.end(), method) != caps.end();
}

}  // namespace plimo
