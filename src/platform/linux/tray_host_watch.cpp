/*
 * Decides when a tray host exists by asking X for the owner of the tray selection and by watching
 * the session bus for a name. start() either reports an XEmbed tray at once or leaves its watches
 * armed; the first to find a host goes through host_appeared(), which ends them and calls found_.
 * The watches hold a bare pointer to this object, so the destructor has to drop them.
 */
#include "platform/linux/tray_host_watch.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>
#include <utility>

namespace plimo::linux_backend {
namespace {

#ifdef GDK_WINDOWING_X11
// The selection a manager takes for the display's default screen: _NET_SYSTEM_TRAY_S<n>.
std::string tray_selection_name(GdkDisplay* display) {
  return "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
}
#endif

}  // namespace

bool xembed_tray_present() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Atom selection = gdk_x11_get_xatom_by_name_for_display(display, tray_selection_name(display).c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), selection) != None;
#else
  return false;
#endif
}

TrayHostWatch::TrayHostWatch(std::function<void()> found) : found_(std::move(found)) {}

TrayHostWatch::~TrayHostWatch() { stop(); }

void TrayHostWatch::start() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    if (xembed_tray_present()) {
      host_appeared();
      return;
    }
    // A manager takes the selection when it starts; GTK hears of it through XFixes.
    tray_selection_ = gtk_clipboard_get_for_display(display, gdk_atom_intern(tray_selection_name(display).c_str(), FALSE));
    owner_change_ = g_signal_connect(tray_selection_, "owner-change",
                                     G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer self) {
                                       // The signal also comes when a manager lets the selection
                                       // go, so the owner is asked for again.
                                       if (xembed_tray_present()) static_cast<TrayHostWatch*>(self)->host_appeared();
                                     }),
                                     this);
  }
#endif
  bus_watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<TrayHostWatch*>(self)->host_appeared();
      },
      nullptr, this, nullptr);
}

void TrayHostWatch::host_appeared() {
  // Marked and stopped before found_ runs, so a second sign of a host, even during the callback,
  // changes nothing.
  if (fired_) return;
  fired_ = true;
  stop();
  found_();
}

void TrayHostWatch::stop() {
  // Runs from host_appeared() and again from the destructor: a zero id means never armed or
  // already dropped, so nothing is released twice.
  if (bus_watch_ != 0) g_bus_unwatch_name(bus_watch_);
  bus_watch_ = 0;
  if (owner_change_ != 0) g_signal_handler_disconnect(tray_selection_, owner_change_);
  owner_change_ = 0;
}

}  // namespace plimo::linux_backend
