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
    // Set when no host will show the indicator (no StatusNotifierWatcher on the session bus, as
    // under Xvfb). Not a failure: a host that appears later picks it up.
    std::string notice;
  };

  // UI thread. Writes the icon and looks for a host; the indicator itself comes with show().
  // `icon` may be null: the indicator then has no image.
  static Built create(platform::TraySpec spec, const std::string& app_identifier, GdkPixbuf* icon);
  // UI thread. Makes the indicator with its menu and puts it up; empty on success, else why not.
  // Registering it and Ayatana's fallback icon (which loads the icon theme where no host is)
  // cost the loop tens of milliseconds, so the host calls this once the first page has loaded.
  std::string show();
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
  std::string indicator_id_;
  std::string icon_name_;
  std::string icon_theme_path_;
  std::string icon_file_;
  std::string temporary_dir_;  // made for this run only; removed with the tray
};

}  // namespace plimo::linux_backend
