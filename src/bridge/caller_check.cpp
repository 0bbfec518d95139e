#include "bridge/caller_check.hpp"

namespace plimo {

std::optional<Caller> check_caller(const Addresses& addresses, std::string_view window_label,
                                   const std::optional<std::string>& page_url) {
  const bool shell_window = window_label == kMainLabel || window_label.starts_with(kContentLabelPrefix);
  if (!shell_window || !page_url || !addresses.is_app_address(*page_url)) return std::nullopt;
  return Caller{std::string(window_label), role_of_label(window_label)};
}

}  // namespace plimo
