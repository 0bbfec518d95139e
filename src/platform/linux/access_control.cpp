/*
 * Decides whether a page may run a command. add() checks a set's permission names against the
 * fixed catalogue before storing it; allows() walks the stored sets, drops those that covers()
 * rejects for the window and page, and looks up the remaining names in the catalogue. One mutex
 * guards the stored sets; the catalogue and the origin prefix are const and read without it.
 */
#include "platform/linux/access_control.hpp"

#include <algorithm>

namespace plimo::linux_backend {

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Only a star at the end is special. A lone "*" leaves an empty prefix and so matches every
  // text, while an empty pattern matches only empty text.
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return text.starts_with(pattern);
  }
  return text == pattern;
}

AccessControl::AccessControl(std::vector<config::Permission> catalogue,
                             std::string local_origin_prefix)
    : catalogue_(std::move(catalogue)), local_origin_prefix_(std::move(local_origin_prefix)) {}

std::string AccessControl::add(const platform::PermissionSet& set) {
  if (set.identifier.empty()) return "a permission set needs an identifier";
  for (const auto& name : set.permissions) {
    auto known = std::ranges::any_of(catalogue_, [&](const auto& p) { return p.name == name; });
    if (!known) return "permission " + name + " not found";
  }
  std::lock_guard lock(mutex_);
  for (const auto& existing : sets_)
    if (existing.identifier == set.identifier)
      return "permission set " + set.identifier + " already added";
  sets_.push_back(set);
  return {};
}

bool AccessControl::covers(const platform::PermissionSet& set, std::string_view window_label,
                           const std::optional<std::string>& page_url) const {
  auto window_matches = std::ranges::any_of(
      set.windows, [&](const std::string& p) { return matches_pattern(p, window_label); });
  // Without a page address no set applies, not even one for local pages.
  if (!window_matches || !page_url) return false;
  if (set.local_pages && page_url->starts_with(local_origin_prefix_)) return true;
  return std::ranges::any_of(set.remote_urls,
                             [&](const std::string& p) { return matches_pattern(p, *page_url); });
}

bool AccessControl::allows(std::string_view command, std::string_view window_label,
                           const std::optional<std::string>& page_url) const {
  bool granted = false;
  std::lock_guard lock(mutex_);
  for (const auto& set : sets_) {
    if (!covers(set, window_label, page_url)) continue;
    for (const auto& name : set.permissions) {
      for (const auto& permission : catalogue_) {
        if (permission.name != name || permission.command != command) continue;
        // A denial ends the search whatever was granted before, so the order of the sets does not
        // matter.
        if (!permission.allows) return false;
        granted = true;
      }
    }
  }
  return granted;
}

}  // namespace plimo::linux_backend
