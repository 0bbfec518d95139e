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

}  // namespace plimo::platform
