// Waits for something that can show a tray icon: a StatusNotifierWatcher on the session bus, or on
// X11 an XEmbed tray manager (the owner of the screen's _NET_SYSTEM_TRAY_S<n> selection).
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace plimo::linux_backend {

// UI thread. Whether an XEmbed tray manager owns the default screen's tray selection now; false
// off X11.
bool xembed_tray_present();

class TrayHostWatch {
 public:
  // `found` runs once, on the UI thread, at the first sign of a host.
  explicit TrayHostWatch(std::function<void()> found);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // UI thread, once. An XEmbed manager already there calls `found` before this returns; a
  // watcher already on the bus calls it from the main loop, once the bus has said so.
  void start();

 private:
  void host_appeared();
  void stop();

  std::function<void()> found_;
  bool fired_ = false;
  guint bus_watch_ = 0;
  GtkClipboard* tray_selection_ = nullptr;  // owned by GTK
  gulong owner_change_ = 0;
};

}  // namespace plimo::linux_backend
