// The tray icon: an Ayatana AppIndicator (StatusNotifierItem) with the window icon and a menu, and
// an XEmbed icon of our own where only an XEmbed tray is there.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "platform/linux/tray_host_watch.hpp"
#include "platform/tray.hpp"

typedef struct _AppIndicator AppIndicator;

namespace plimo::linux_backend {

class Tray {
 public:
  struct Built {
    std::unique_ptr<Tray> tray;  // null on failure
    std::string error;
    // Set when no host will show the indicator yet (neither a StatusNotifierWatcher on the
    // session bus nor an XEmbed tray, as under Xvfb). Not a failure: a host that appears later
    // picks it up.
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
  // UI thread. Whether a host shows the icon at this moment: the indicator is registered with a
  // StatusNotifierWatcher that says a host is there, or the XEmbed icon sits in a tray. Asks the
  // watcher, so it may wait on the bus for a moment.
  bool shown() const;
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  explicit Tray(platform::TraySpec spec) : spec_(std::move(spec)) {}
  // An AppIndicator that makes its XEmbed stand-in through the two functions below.
  static GType indicator_type();
  Status make_indicator();
  void build_menu();
  // Ayatana asks for the XEmbed icon when no StatusNotifierWatcher takes the indicator, and hands
  // it back when one does again or the indicator goes (see tray.cpp).
  GtkStatusIcon* make_xembed_icon();
  void forget_xembed_icon(GtkStatusIcon* icon);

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
  // Whether a StatusNotifierWatcher accepted the indicator and has not gone since.
  bool registered_ = false;
  GtkStatusIcon* xembed_icon_ = nullptr;  // owned by the indicator, which ends it
};

}  // namespace plimo::linux_backend
