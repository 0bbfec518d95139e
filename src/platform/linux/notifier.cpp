/*
 * Shows desktop notifications over the session bus and routes clicks on them back to callbacks. A
 * notification goes out in a blocking exchange: ask what the server can do, send the text, then
 * remember the returned id and the callback under the request's tag. Signals come back on the main
 * loop and reach that memory through weak pointers, matching on server name and id together. One
 * mutex guards the connection and identity, another the remembered clicks, and a third is held
 * through a whole show so that two cannot interleave.
 */
#include "platform/linux/notifier.hpp"

#include <gio/gio.h>

#include <utility>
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

// A null `value` marks failure, with the reason in `error`; callers test `value`, not the text.
struct Answer {
  VariantPtr value;
  std::string error;
  // The unique bus name of the server that answered.
  std::string server;
};

// Blocks the calling thread until the reply or the timeout. The call is built as a message because
// the reply's sender is needed, which g_dbus_connection_call_sync does not hand back. `parameters`
// may be null for a method without arguments; a floating variant is taken over by the message.
Answer call_server(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  const GObjectPtr<GDBusMessage> call(
      g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, method));
  g_dbus_message_set_body(call.get(), parameters);
  GError* raw = nullptr;
  const GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, &raw));
  // An error reply becomes the same error a failed send gives.
  if (reply) g_dbus_message_to_gerror(reply.get(), &raw);
  const GErrorPtr error(raw);
  if (error) return {nullptr, error->message, {}};
  if (!reply) return {nullptr, std::string(method) + " failed", {}};
  GVariant* body = g_dbus_message_get_body(reply.get());
  // Callers unpack the body with g_variant_get, which demands a matching type, so a reply of
  // another shape is turned into an error here.
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE(reply_type)))
    return {nullptr, std::string(method) + " answered with a reply of another type than " + reply_type, {}};
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  return {VariantPtr(g_variant_ref(body)), {}, sender != nullptr ? sender : ""};
}

// GNOME's switch for notification banners, where that desktop's settings are installed.
bool banners_switched_off() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  // Looked up first because g_settings_new aborts the program when a schema is not installed;
  // reading an absent key aborts too, hence the check for it below.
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

// Empty once the notifier is gone, and the handlers then do nothing. Otherwise the returned
// pointer keeps the clicks alive until the handler is through with them.
std::shared_ptr<LinuxNotifier::Clicks> clicks_of(gpointer user_data) {
  return static_cast<std::weak_ptr<LinuxNotifier::Clicks>*>(user_data)->lock();
}

void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer user_data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  if (g_strcmp0(action, kDefaultAction) != 0) return;
  if (auto clicks = clicks_of(user_data)) clicks->clicked(sender != nullptr ? sender : "", id);
}

void on_activation_token_sent(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer user_data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* token = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &token);
  if (auto clicks = clicks_of(user_data)) clicks->activation_token(sender != nullptr ? sender : "", id, token);
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer user_data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0;
  guint32 reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  if (auto clicks = clicks_of(user_data)) clicks->closed(sender != nullptr ? sender : "", id);
}

void on_server_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer user_data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // An empty old owner means a server has just appeared, so there is nothing to forget. On a
  // change from ":1.20" to ":1.35", or to no owner, the entries of ":1.20" go.
  if (*old_owner == '\0') return;
  if (auto clicks = clicks_of(user_data)) clicks->server_gone(old_owner);
}

void forget_clicks(gpointer user_data) { delete static_cast<std::weak_ptr<LinuxNotifier::Clicks>*>(user_data); }

}  // namespace

void LinuxNotifier::Clicks::activation_token(const std::string& server, std::uint32_t id, std::string given) {
  std::lock_guard lock(mutex);
  token_for = {server, id, {}};
  token = std::move(given);
}

// What the click needs is copied out under the lock and run after its release: the mutex is not
// recursive, so a callback that shows another notification would otherwise deadlock. An id that is
// not remembered leaves `click` empty, and nothing runs.
void LinuxNotifier::Clicks::clicked(const std::string& server, std::uint32_t id) {
  Click click;
  std::string activation;
  std::function<void(const std::string&)> use;
  {
    std::lock_guard lock(mutex);
    for (const auto& [tag, shown] : by_tag)
      if (shown.id == id && shown.server == server) click = shown.click;
    // A token is good for one activation, and only for the notification it came with.
    if (token_for.id == id && token_for.server == server) activation = std::exchange(token, {});
    // Cleared whether or not it matched: a token for id 7 is given up when a click on id 8 comes
    // first.
    token_for = {};
    use = use_token;
  }
  if (!click) return;
  if (!activation.empty() && use) use(activation);
  click();
}

void LinuxNotifier::on_activation_token(std::function<void(const std::string&)> use_token) {
  std::lock_guard lock(clicks_->mutex);
  clicks_->use_token = std::move(use_token);
}

void LinuxNotifier::Clicks::closed(const std::string& server, std::uint32_t id) {
  std::lock_guard lock(mutex);
  std::erase_if(by_tag, [&](const auto& entry) { return entry.second.id == id && entry.second.server == server; });
}

void LinuxNotifier::Clicks::server_gone(const std::string& server) {
  std::lock_guard lock(mutex);
  std::erase_if(by_tag, [&](const auto& entry) { return entry.second.server == server; });
}

LinuxNotifier::LinuxNotifier() = default;

LinuxNotifier::~LinuxNotifier() {
  if (bus_ == nullptr) return;
  for (unsigned subscription : {clicked_subscription_, closed_subscription_, owner_subscription_, token_subscription_})
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
  g_object_unref(bus_);
}

// The lock lets the first caller connect while others wait, so the signals are subscribed once. A
// failure leaves `bus_` null, and the next call tries again. The pointer handed out is borrowed;
// the notifier's reference lasts until its destructor.
std::pair<GDBusConnection*, std::string> LinuxNotifier::connection() {
  std::lock_guard lock(mutex_);
  if (bus_ != nullptr) return {bus_, {}};
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GErrorPtr error(raw);
  if (bus == nullptr) return {nullptr, error ? error->message : "no session bus"};
  // Delivered on the main context of the process (the user-interface loop), whichever thread
  // connects: pool threads have no context of their own.
  auto subscribe = [&](const char* sender, const char* interface, const char* signal, const char* path,
                       const char* arg0, GDBusSignalCallback handler) {
    return g_dbus_connection_signal_subscribe(bus, sender, interface, signal, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                              handler, new std::weak_ptr<Clicks>(clicks_), forget_clicks);
  };
  // Subscribed by well-known name, yet the handlers are given the sender's unique name, which is
  // what replies carry as well; that lets the two be compared.
  clicked_subscription_ =
      subscribe(kServerName, kServerInterface, "ActionInvoked", kServerPath, nullptr, on_action_invoked);
  closed_subscription_ =
      subscribe(kServerName, kServerInterface, "NotificationClosed", kServerPath, nullptr, on_notification_closed);
  token_subscription_ =
      subscribe(kServerName, kServerInterface, "ActivationToken", kServerPath, nullptr, on_activation_token_sent);
  owner_subscription_ = subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                  "/org/freedesktop/DBus", kServerName, on_server_owner_changed);
  bus_ = bus;
  return {bus_, {}};
}

Status LinuxNotifier::register_identity(const platform::NotifierIdentity& identity) {
  {
    std::lock_guard lock(mutex_);
    // Stored before connecting, so it is kept when the bus cannot be reached and a later show()
    // can use it.
    identity_ = identity;
  }
  auto [bus, error] = connection();
  if (bus == nullptr) return Status::failure(std::move(error));
  return {};
}

platform::PermissionAnswer LinuxNotifier::permission() {
  auto [bus, error] = connection();
  if (bus == nullptr) return {platform::NotificationPermission::Failed, error};
  Answer info = call_server(bus, "GetServerInformation", nullptr, "(ssss)");
  if (!info.value) return {platform::NotificationPermission::Failed, info.error};
  if (banners_switched_off()) return {platform::NotificationPermission::Denied, {}};
  return {platform::NotificationPermission::Granted, {}};
}

std::string LinuxNotifier::body_for_server(const std::string& body, bool server_reads_markup) {
  if (!server_reads_markup) return body;
  std::string out;
  out.reserve(body.size());
  // One pass over the input, so the ampersand of an escape just written is not escaped a second
  // time; "<&" grows from 2 characters to 9.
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

Status LinuxNotifier::show(const platform::NotificationRequest& request, Click on_click) {
  // D-Bus strings end at the first zero byte; a text holding one cannot be shown as it is.
  for (const std::string* text : {&request.tag, &request.title, &request.body})
    if (text->find('\0') != std::string::npos)
      return Status::failure("the notification's text holds the character U+0000");

  auto [bus, error] = connection();
  if (bus == nullptr) return Status::failure(std::move(error));
  platform::NotifierIdentity identity;
  {
    std::lock_guard lock(mutex_);
    identity = identity_;
  }

  // Held across the server calls, which may take up to ten seconds each. The clicks' mutex is
  // taken only briefly in between, as the signal handlers on the main loop need it too.
  std::lock_guard showing(showing_);
  Answer capabilities = call_server(bus, "GetCapabilities", nullptr, "(as)");
  if (!capabilities.value) return Status::failure(std::move(capabilities.error));
  bool reads_markup = false;
  {
    GVariantIter* iter = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(capabilities.value.get(), "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &capability))
      if (g_strcmp0(capability, "body-markup") == 0) reads_markup = true;
    g_variant_iter_free(iter);
  }

  // Zero asks for a new notification. The old id is reused only if the server answering now is the
  // one that gave it: a tag with id 7 from ":1.20" is replaced as 7 while ":1.20" answers, but
  // sent as 0 once ":1.35" does.
  std::uint32_t replaces = 0;
  {
    std::lock_guard lock(clicks_->mutex);
    if (auto found = clicks_->by_tag.find(request.tag);
        found != clicks_->by_tag.end() && found->second.server == capabilities.server)
      replaces = found->second.id;
  }

  GVariantBuilder actions;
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
  // g_variant_new ends both builders and takes their contents, so they need no clearing. The -1
  // leaves the display time to the server.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", identity.display_name.c_str(), replaces, "",
                                       request.title.c_str(), body.c_str(), &actions, &hints, -1);

  Answer shown = call_server(bus, "Notify", parameters, "(u)");
  if (!shown.value) return Status::failure(std::move(shown.error));
  guint32 id = 0;
  g_variant_get(shown.value.get(), "(u)", &id);
  std::lock_guard lock(clicks_->mutex);
  // Reached only after the server accepted; a failed call leaves the tag's earlier entry and
  // callback in place. The name stored is that of the server that answered Notify, which need not
  // be the one asked for its capabilities.
  clicks_->by_tag[request.tag] = {std::move(shown.server), id, std::move(on_click)};
  return {};
}

}  // namespace plimo::linux_backend
