#include "platform/linux/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <optional>

#include "base/private_folders.hpp"
#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/known_folders.hpp"

namespace plimo::linux_backend {
namespace {

// Where the indicator keeps the Tray it belongs to.
constexpr const char* kTrayKey = "plimo-tray";

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

GObjectPtr<GDBusConnection> session_bus() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  return bus;
}

// Why no host will show the indicator, or nothing when a StatusNotifierWatcher or an XEmbed tray
// is there.
std::optional<std::string> missing_tray_host() {
  if (xembed_tray_present()) return std::nullopt;
  GObjectPtr<GDBusConnection> bus = session_bus();
  if (!bus) return "no session bus and no XEmbed tray";
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (reply == nullptr) return "the session bus does not answer and there is no XEmbed tray";
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  if (!has_owner) return "no StatusNotifierWatcher on the session bus and no XEmbed tray";
  return std::nullopt;
}

// A watcher takes items whether or not a host (a panel that draws them) is there; only the host
// puts the icon on screen.
bool watcher_has_host() {
  GObjectPtr<GDBusConnection> bus = session_bus();
  if (!bus) return false;
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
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
    if (!make_private_folders(dir)) return IconDirectory{dir, false};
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
    if (Status made = make_indicator(); !made) failed(made.error());
  });
  host_watch_->start();
}

// Ayatana's own XEmbed stand-in renames its GtkStatusIcon after making it, which unrealizes and
// maps again the tray window it has just shown: GDK then thaws updates it never froze, and every
// start next to an XEmbed tray printed a Gdk-CRITICAL. The indicator is therefore of a type of our
// own that makes the stand-in itself, without the rename (the name only sorts icons in some trays).
GType Tray::indicator_type() {
  static GType type = 0;
  if (type == 0) {
    GTypeQuery parent{};
    g_type_query(APP_INDICATOR_TYPE, &parent);
    type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "PlimoTrayIndicator", parent.class_size,
        +[](gpointer klass, gpointer) {
          auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
          indicator_class->fallback = +[](AppIndicator* indicator) -> GtkStatusIcon* {
            auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey));
            return tray != nullptr ? tray->make_xembed_icon() : nullptr;
          };
          // Also when the indicator outlives its Tray (a reference Ayatana holds for a bus call).
          indicator_class->unfallback = +[](AppIndicator* indicator, GtkStatusIcon* icon) {
            auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey));
            if (tray != nullptr) tray->forget_xembed_icon(icon);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_visible(icon, FALSE);
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(icon);
          };
        },
        parent.instance_size, nullptr, GTypeFlags(0));
  }
  return type;
}

Status Tray::make_indicator() {
  GEnumClass* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  indicator_ = static_cast<AppIndicator*>(g_object_new(indicator_type(), "id", indicator_id_.c_str(), "category",
                                                       category->value_nick, "icon-name", icon_name_.c_str(), nullptr));
  g_type_class_unref(categories);
  if (indicator_ == nullptr) return Status::failure("the tray indicator cannot be made");
  // Before the loop runs again: Ayatana asks for the stand-in from the loop at the earliest.
  g_object_set_data(G_OBJECT(indicator_), kTrayKey, this);
  g_signal_connect(indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                     static_cast<Tray*>(self)->registered_ = connected != FALSE;
                   }),
                   this);
  if (!icon_theme_path_.empty()) app_indicator_set_icon_theme_path(indicator_, icon_theme_path_.c_str());
  // StatusNotifierItem has no tooltip of its own here; hosts show the title in its place.
  app_indicator_set_title(indicator_, spec_.tooltip.c_str());
  build_menu();
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  // Left click: Ayatana forwards no left-click event. StatusNotifierItem hosts open the menu on a
  // left click, and the only click Ayatana passes on is the middle one, and then only as the
  // activation of a visible item of that same menu
  // (app_indicator_set_secondary_activate_target). That cannot stand for a separate left-click
  // action without adding a menu entry of its own, so on_left_click serves the XEmbed icon only;
  // the menu carries the same command for the user.
  return {};
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is what XEmbed trays show; GTK 3 has nothing newer

GtkStatusIcon* Tray::make_xembed_icon() {
  GtkStatusIcon* icon = icon_file_.empty() ? gtk_status_icon_new() : gtk_status_icon_new_from_file(icon_file_.c_str());
  gtk_status_icon_set_title(icon, spec_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, spec_.tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                     auto* tray = static_cast<Tray*>(self);
                     if (tray->spec_.on_left_click) tray->spec_.on_left_click();
                   }),
                   this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     auto* tray = static_cast<Tray*>(self);
                     if (tray->menu_ != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), nullptr);
                   }),
                   this);
  xembed_icon_ = icon;
  return icon;
}

void Tray::forget_xembed_icon(GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(icon, this);
  if (icon == xembed_icon_) xembed_icon_ = nullptr;
}

bool Tray::shown() const {
  if (xembed_icon_ != nullptr && gtk_status_icon_is_embedded(xembed_icon_)) return true;
  return registered_ && watcher_has_host();
}

G_GNUC_END_IGNORE_DEPRECATIONS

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
  if (indicator_ != nullptr) {
    // The indicator may live on for a moment: nothing of it may reach this Tray any more.
    if (xembed_icon_ != nullptr) forget_xembed_icon(xembed_icon_);
    g_object_set_data(G_OBJECT(indicator_), kTrayKey, nullptr);
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }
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
