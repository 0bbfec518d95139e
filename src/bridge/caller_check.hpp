// Who may use the bridge: the one rule, kept in the core so every backend answers alike. A backend
// only guarantees that a message comes from the top-level document of one of the shell's windows;
// this decides whether that window and its page may call at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/capabilities.hpp"
#include "config/addresses.hpp"

namespace plimo {

struct Caller {
  std::string label;
  WindowRole role;
};

// The caller when the window is "main" or "content-…" and its page is an app address; nothing
// otherwise (the start page, the service's public pages, a page whose address is unknown).
std::optional<Caller> check_caller(const Addresses& addresses, std::string_view window_label,
                                   const std::optional<std::string>& page_url);

}  // namespace plimo
