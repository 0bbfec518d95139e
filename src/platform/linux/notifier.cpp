/*
 * Sends notifications to the session bus's notification server and runs a caller's callback when
 * the user clicks one. show() asks the server what it supports, sends the request and files the
 * returned id and the callback under the notification's tag. The click signal later brings that id
 * back, and Clicks finds the callback by it. The bus connection and the signal subscription are
 * made together on first need and kept until destruction.
 */
#include "platform/linux/notifier.hpp"

#include <gio/gio.h>

#include <vector>

#include "platform/linux/glib/glib_ptr.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultAction = "default";
// A server that has not answered by then is as good as none; the page is waiting.
constexpr int kCallTimeoutMs = 10000;

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A null `value` marks failure, and `error` then says why.
struct Answer {
  VariantPtr value;
  std::string error;
};

// Blocks the calling thread until a reply, an error or the timeout. The call consumes a floating
// `parameters`, so callers must not unref it. A reply of another type than `reply_type` comes back
// as an error, so callers can unpack the value without checking its shape.
Answer call_server(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  GError* raw = nullptr;
  VariantPtr value(g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerInterface, method, parameters,
                                               G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                               nullptr, &raw));
  GErrorPtr error(raw);
  if (!value) return {nullptr, error ? error->message : std::string(method) + " failed"};
  return {std::move(value), {}};
}

// GNOME's switch for notification banners, where that desktop's settings are installed.
bool banners_switched_off() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  // Looked up before use because GSettings aborts the process when asked for a schema or key that
  // is not installed. A missing one counts as banners switched on.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", TRUE);
  if (schema == nullptr) return false;
  bool off = false;
  if (g_settings_schema_has_key(schema, "show-banners")) {
    GObjectPtr<GSettings> settings(g_settings_new_full(schema, nullptr, nullptr));
    off = !g_settings_get_boolean(settings.get(), "show-banners");
  }
  g_settings_schema_unref(schema);
  return off;
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer user_data) {
  guint32 id = 0;
  const gchar* action = nullptr;
  // The & makes `action` point into `parameters`: it is not freed here and must not be kept after
  // this call.
  g_variant_get(parameters, "(u&s)", &id, &action);
  if (g_strcmp0(action, kDefaultAction) != 0) return;
  // Locking fails once the notifier is gone, and the click is dropped. Otherwise it keeps Clicks
  // alive while the callback runs.
  auto clicks = static_cast<std::weak_ptr<LinuxNotifier::Clicks>*>(user_data)->lock();
  if (clicks) clicks->clicked(id);
}

void forget_clicks(gpointer user_data) { delete static_cast<std::weak_ptr<LinuxNotifier::Clicks>*>(user_data); }

}  // namespace

void LinuxNotifier::Clicks::clicked(std::uint32_t id) {
  // Copied under the lock but run after its release, so a callback may call show(), which takes
  // the same mutex, without deadlock. An id that no tag holds leaves `click` empty and nothing
  // runs.
  Click click;
  {
    std::lock_guard lock(mutex);
    for (const auto& [tag, shown] : by_tag)
      if (shown.first == id) click = shown.second;
  }
  if (click) click();
}

LinuxNotifier::LinuxNotifier() = default;

LinuxNotifier::~LinuxNotifier() {
  if (bus_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

std::pair<GDBusConnection*, std::string> LinuxNotifier::connection() {
  // Held through connecting and subscribing, so two threads cannot both subscribe. A failure
  // leaves `bus_` null and the next call tries again. The returned pointer is borrowed from this
  // object.
  std::lock_guard lock(mutex_);
  if (bus_ != nullptr) return {bus_, {}};
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr error(raw);
  if (bus == nullptr) return {nullptr, error ? error->message : "no session bus"};
  // Delivered on the main context of the process (the user-interface loop), whichever thread
  // connects: pool threads have no context of their own.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, kServerName, kServerInterface, "ActionInvoked", kServerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_action_invoked, new std::weak_ptr<Clicks>(clicks_), forget_clicks);
  bus_ = bus;
  return {bus_, {}};
}

std::string LinuxNotifier::register_identity(const platform::NotifierIdentity& identity) {
  {
    // Released before connection(), which locks the same non-recursive mutex. The identity is kept
    // even if connecting fails, so a later show() can use it.
    std::lock_guard lock(mutex_);
    identity_ = identity;
  }
  return connection().second;
}

platform::PermissionAnswer LinuxNotifier::permission() {
  auto [bus, error] = connection();
  if (bus == nullptr) return {platform::NotificationPermission::Failed, error};
  // Only whether a reply comes matters here; its contents are not read. An absent server is
  // therefore reported as Failed even when banners are switched off.
  Answer info = call_server(bus, "GetServerInformation", nullptr, "(ssss)");
  if (!info.value) return {platform::NotificationPermission::Failed, info.error};
  if (banners_switched_off()) return {platform::NotificationPermission::Denied, {}};
  return {platform::NotificationPermission::Granted, {}};
}

std::string LinuxNotifier::body_for_server(const std::string& body, bool server_reads_markup) {
  if (!server_reads_markup) return body;
  std::string out;
  out.reserve(body.size());
  // One pass over the input, so the & of an inserted entity is not escaped again: "a<b & c"
  // becomes "a&lt;b &amp; c".
  for (char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string LinuxNotifier::show(const platform::NotificationRequest& request, Click on_click) {
  // D-Bus strings end at the first zero byte; a text holding one cannot be shown as it is.
  for (const std::string* text : {&request.tag, &request.title, &request.body})
    if (text->find('\0') != std::string::npos) return "the notification's text holds the character U+0000";

  auto [bus, error] = connection();
  if (bus == nullptr) return error;
  platform::NotifierIdentity identity;
  {
    std::lock_guard lock(mutex_);
    identity = identity_;
  }

  std::lock_guard showing(showing_);
  Answer capabilities = call_server(bus, "GetCapabilities", nullptr, "(as)");
  if (!capabilities.value) return capabilities.error;
  bool reads_markup = false;
  {
    GVariantIter* iter = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(capabilities.value.get(), "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &capability))
      if (g_strcmp0(capability, "body-markup") == 0) reads_markup = true;
    g_variant_iter_free(iter);
  }

  // Zero asks for a new notification. If this tag was last shown as id 7, 7 is sent and the server
  // replaces that one. The map's lock is not held during the bus call, so click handling does not
  // wait for the server.
  std::uint32_t replaces = 0;
  {
    std::lock_guard lock(clicks_->mutex);
    if (auto found = clicks_->by_tag.find(request.tag); found != clicks_->by_tag.end()) replaces = found->second.first;
  }

  GVariantBuilder actions;
  // A flat list of pairs, each a key followed by its label. The key comes back in the click
  // signal, where on_action_invoked compares it.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", "打开");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(!request.sound));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identity.app_identifier.c_str()));
  if (identity.icon_path)
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(identity.icon_path->c_str()));
  const std::string body = body_for_server(request.body, reads_markup);
  // Building the tuple consumes both builders, so neither is cleared here. The final -1 leaves the
  // display time to the server.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", identity.display_name.c_str(), replaces, "",
                                       request.title.c_str(), body.c_str(), &actions, &hints, -1);

  Answer shown = call_server(bus, "Notify", parameters, "(u)");
  if (!shown.value) return shown.error;
  guint32 id = 0;
  g_variant_get(shown.value.get(), "(u)", &id);
  // Reached only after the server accepted the notification; a failed call leaves the tag's
  // earlier id and callback in place. Overwriting the entry drops the callback of the notification
  // just replaced.
  std::lock_guard lock(clicks_->mutex);
  clicks_->by_tag[request.tag] = {id, std::move(on_click)};
  return {};
}

}  // namespace plimo::linux_backend
