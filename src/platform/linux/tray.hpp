// The tray icon: an Ayatana AppIndicator (StatusNotifierItem) with the window icon and a menu.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray_host_watch.hpp"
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
  // UI thread. Makes the indicator with its menu and puts it up as soon as a host can show it: at
  // once when one is there, else when the first appears. Without a host, Ayatana's fallback icon
  // would be a window nobody sees, drawn, with its icon theme loaded: some 5 MiB and tens of
  // milliseconds of the loop for nothing. Registering costs the loop too, so the host calls this
  // once the first page has loaded. `failed` hears why the indicator could not be made.
  void show(std::function<void(const std::string&)> failed);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  explicit Tray(platform::TraySpec spec) : spec_(std::move(spec)) {}
  std::string make_indicator();
  void build_menu();

  struct MenuBinding {
    Tray* tray;
    std::string item_id;
  };

  platform::TraySpec spec_;
  std::unique_ptr<TrayHostWatch> host_watch_;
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
