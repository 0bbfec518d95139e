// The tray icon: an Ayatana AppIndicator (StatusNotifierItem) with the window icon and a menu.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tray.hpp"

typedef struct _AppIndicator AppIndicator;

namespace plimo::linux_backend {

class Tray {
 public:
  struct Built {
    std::unique_ptr<Tray> tray;  // null on failure
    std::string error;
    // Set when the indicator was made but no host will show it (no StatusNotifierWatcher on the
    // session bus, as under Xvfb). Not a failure: a host that appears later picks it up.
    std::string notice;
  };

  // UI thread. `icon` may be null: the indicator then has no image.
  static Built create(platform::TraySpec spec, const std::string& app_identifier, GdkPixbuf* icon);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  explicit Tray(platform::TraySpec spec) : spec_(std::move(spec)) {}
  void build_menu();

  struct MenuBinding {
    Tray* tray;
    std::string item_id;
  };

  platform::TraySpec spec_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<MenuBinding>> bindings_;
  std::string icon_file_;
  std::string temporary_dir_;  // made for this run only; removed with the tray
};

}  // namespace plimo::linux_backend
