// The tray icon and its menu.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plimo::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu_item;
  // Where the host offers a left click on the icon.
  std::function<void()> on_left_click;
};

// What putting an icon up gave, for a backend's own tray (the core asks WebViewHost::tray_shown
// when it needs to know).
struct TrayOutcome {
  std::string error;  // empty when the tray was made
  // Whether a host showed the icon when it was put up. A tray that was made but that no host
  // shows leaves its menu out of the user's reach.
  bool shown = false;
};

}  // namespace plimo::platform
