/*
 * Hands addresses and files over to the desktop's own programs without waiting for them to finish.
 * Revealing a file first asks the file manager over the session bus, and each failure along that
 * way ends in opening the containing folder through xdg-open.
 */
#include "platform/linux/linux_desktop.hpp"

#include <gio/gio.h>

#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/ui_thread.hpp"
#include "platform/linux/zone_mark.hpp"

namespace plimo::linux_backend {
namespace {

void xdg_open(const std::string& target) {
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib spawns through an intermediate child, so nothing is
  // left to reap and nothing waits.
  g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                         G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, nullptr, nullptr);
}

// For /home/a/b.txt this opens /home/a, without selecting the file.
void open_folder_of(const std::string& path) {
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  xdg_open(folder.get());
}

}  // namespace

void LinuxDesktop::open_external(const std::string& url) { xdg_open(url); }

void LinuxDesktop::reveal(const std::string& path) {
  // The answer arrives on the main loop, so the call starts there whatever thread asks.
  UiThread::post([path] {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    // The uri is null when the path is relative, for example.
    if (!bus || !uri) {
      open_folder_of(path);
      return;
    }
    const char* uris[] = {uri.get(), nullptr};
    // The variant copies the strings, so uri may be freed while the call is pending. Without a
    // reply in 5000 ms the call fails and the folder opens instead.
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Owns the path copy made for this call, freeing it on success and failure alike.
          std::unique_ptr<std::string> target(static_cast<std::string*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) {
            g_variant_unref(reply);
            return;
          }
          // A null reply comes with error set.
          g_error_free(error);
          open_folder_of(*target);
        },
        new std::string(path));
  });
}

void LinuxDesktop::zone_mark(const std::string& path) { write_zone_mark(path); }

}  // namespace plimo::linux_backend
