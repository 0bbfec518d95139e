// Who may invoke which command: the permission sets added at run time, matched against the
// calling window's label and the URL of the page it shows. Free of toolkit types so the rules can
// be tested on their own.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "platform/web_view_shell.hpp"

namespace plimo::linux_backend {

// "name" matches only itself; "prefix*" matches everything that starts with the prefix.
bool matches_pattern(std::string_view pattern, std::string_view text);

class AccessControl {
 public:
  // `local_origin_prefix` is the start every URL of the local asset origin has, such as
  // "plimo-app://localhost/".
  AccessControl(std::vector<config::Permission> catalogue, std::string local_origin_prefix);

  // Empty on success, else why the set was refused.
  std::string add(const platform::PermissionSet& set);

  // A command is allowed when some set that covers the window and the page grants it and no set
  // that covers them denies it.
  bool allows(std::string_view command, std::string_view window_label,
              const std::optional<std::string>& page_url) const;

 private:
  bool covers(const platform::PermissionSet& set, std::string_view window_label,
              const std::optional<std::string>& page_url) const;

  const std::vector<config::Permission> catalogue_;
  const std::string local_origin_prefix_;
  mutable std::mutex mutex_;
  std::vector<platform::PermissionSet> sets_;
};

}  // namespace plimo::linux_backend
