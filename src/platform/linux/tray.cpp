#include "platform/linux/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <optional>

#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/known_folders.hpp"

namespace plimo::linux_backend {
namespace {

// Why no host will show the indicator, or nothing when a StatusNotifierWatcher is there.
std::optional<std::string> missing_tray_host() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) return "no session bus";
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw_error);
  error.reset(raw_error);
  if (reply == nullptr) return "the session bus does not answer";
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  if (!has_owner) return "no StatusNotifierWatcher on the session bus";
  return std::nullopt;
}

struct IconDirectory {
  std::string path;
  bool temporary = false;
};

// A private directory for the icon file, the same at every start: the per-user runtime
// directory, else the application's cache directory. A fresh temporary directory only when
// neither exists (never a fixed name in a shared /tmp), removed again with the tray.
std::optional<IconDirectory> icon_directory(const std::string& app_identifier) {
  std::vector<std::string> candidates;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    candidates.push_back(std::string(runtime) + "/" + app_identifier);
  if (auto cache = xdg_cache_home()) candidates.push_back(*cache + "/" + app_identifier + "/tray");
  for (const auto& dir : candidates)
    if (g_mkdir_with_parents(dir.c_str(), 0700) == 0) return IconDirectory{dir, false};
  GCharPtr made(g_dir_make_tmp((app_identifier + "-XXXXXX").c_str(), nullptr));
  if (!made) return std::nullopt;
  return IconDirectory{made.get(), true};
}

}  // namespace

Tray::Built Tray::create(platform::TraySpec spec, const std::string& app_identifier,
                         GdkPixbuf* icon) {
  std::unique_ptr<Tray> tray(new Tray(std::move(spec)));
  // The indicator reaches the host by icon name and theme path, so the icon goes to a file.
  std::string icon_name;
  std::optional<IconDirectory> icon_dir;
  if (icon != nullptr) {
    icon_dir = icon_directory(app_identifier);
    if (!icon_dir) return {nullptr, "no directory for the tray icon", {}};
    if (icon_dir->temporary) tray->temporary_dir_ = icon_dir->path;
    icon_name = app_identifier + "-tray";
    tray->icon_file_ = icon_dir->path + "/" + icon_name + ".png";
    GError* raw_error = nullptr;
    if (!gdk_pixbuf_save(icon, tray->icon_file_.c_str(), "png", &raw_error, nullptr)) {
      GErrorPtr error(raw_error);
      return {nullptr, std::string("the tray icon cannot be written: ") + error->message, {}};
    }
  }
  tray->indicator_id_ = app_identifier + "-main";
  tray->icon_name_ = icon_name;
  if (icon_dir) tray->icon_theme_path_ = icon_dir->path;
  Built built{std::move(tray), {}, {}};
  if (auto problem = missing_tray_host()) built.notice = *problem;
  return built;
}

void Tray::show(std::function<void(const std::string&)> failed) {
  if (host_watch_) return;
  host_watch_ = std::make_unique<TrayHostWatch>([this, failed = std::move(failed)] {
    if (std::string error = make_indicator(); !error.empty()) failed(error);
  });
  host_watch_->start();
}

std::string Tray::make_indicator() {
  indicator_ = app_indicator_new(indicator_id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return "the tray indicator cannot be made";
  if (!icon_theme_path_.empty()) app_indicator_set_icon_theme_path(indicator_, icon_theme_path_.c_str());
  // StatusNotifierItem has no tooltip of its own here; hosts show the title in its place.
  app_indicator_set_title(indicator_, spec_.tooltip.c_str());
  build_menu();
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  // Left click: Ayatana forwards no left-click event. StatusNotifierItem hosts open the menu on a
  // left click, and the only click Ayatana passes on is the middle one, and then only as the
  // activation of a visible item of that same menu
  // (app_indicator_set_secondary_activate_target). That cannot stand for a separate left-click
  // action without adding a menu entry of its own, so on_left_click stays unused here; the menu
  // carries the same command for the user.
  return {};
}

void Tray::build_menu() {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& item : spec_.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    auto binding = std::make_unique<MenuBinding>(MenuBinding{this, item.id});
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* b = static_cast<MenuBinding*>(data);
                       if (b->tray->spec_.on_menu_item) b->tray->spec_.on_menu_item(b->item_id);
                     }),
                     binding.get());
    bindings_.push_back(std::move(binding));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
  }
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
}

Tray::~Tray() {
  host_watch_.reset();
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (!temporary_dir_.empty()) {
    g_remove(icon_file_.c_str());
    g_rmdir(temporary_dir_.c_str());
  }
}

}  // namespace plimo::linux_backend
