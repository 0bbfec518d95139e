// A notification server for tests: owns org.freedesktop.Notifications on the session bus,
// advertises the capabilities it is given, writes every call it receives to a file as one JSON
// line, and clicks a notification when asked through its own test interface:
//   notification-test-server --record FILE [--caps body,body-markup,actions]
//   gdbus call --session --dest org.freedesktop.Notifications
//     --object-path /org/freedesktop/Notifications --method org.plimo.test.NotificationServer.Click 0
// (0 clicks the notification shown last). ClickWithToken(id, token) first sends the activation
// token that goes with the click (the signal ActivationToken), as servers do under Wayland.
// CloseNotification closes a notification and announces it
// as servers do, with the signal NotificationClosed. It prints "ready" once it owns the name and runs until
// it is ended by a signal.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// main reads the options, asks for the bus name and runs the GLib main loop, from which the
// callbacks are called. on_bus registers both interfaces below at one object path with the same
// table, so on_call receives their methods and tells them apart by name alone. The Server in main
// travels as user data and holds the state between calls; the callbacks run one after another on
// the loop, so it needs no lock. Notify, CloseNotification and the clicks are recorded before they
// are answered, so a caller that has its reply can already read the line.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.plimo.test.NotificationServer">
    <method name="Click"><arg type="u" direction="in"/></method>
    <method name="ClickWithToken"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// `shown` holds the ids not closed yet; a click does not remove one. Ids start at 1 because 0 has
// a meaning of its own: it replaces nothing in Notify and stands for the last notification in a
// click.
struct Server {
  std::string record_path;
  std::vector<std::string> capabilities;
  std::set<guint32> shown;
  guint32 next_id = 1;
  guint32 last_id = 0;
  GMainLoop* loop = nullptr;
};

// Opening and closing the file for each line writes it out before the function returns. dump()
// escapes line breaks inside strings, so a call stays on one line.
void record(const Server& server, const Json& line) {
  std::ofstream out(server.record_path, std::ios::app);
  out << line.dump() << '\n';
}

// Booleans and strings keep their JSON type; other values become text in GVariant notation, with
// the type where it is needed, so an unsigned 5 is recorded as "uint32 5".
Json hint_value(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return g_variant_get_string(value, nullptr);
  gchar* printed = g_variant_print(value, TRUE);
  Json text = printed;
  g_free(printed);
  return text;
}

// GDBus checks the arguments against the introspection data before calling this, so the format
// strings below can rely on their types. Each branch must complete the invocation once, or the
// caller waits until its timeout.
void on_call(GDBusConnection* bus, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
  auto& server = *static_cast<Server*>(user_data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const auto& cap : server.capabilities) g_variant_builder_add(&caps, "s", cap.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "plimo-test", "plimo", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar *app_name, *app_icon, *summary, *body;
    guint32 replaces_id;
    GVariantIter *actions_iter, *hints_iter;
    gint32 timeout;
    // The & strings point into `parameters` and are valid only during this call; the two iterators
    // are new and must be freed.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body,
                  &actions_iter, &hints_iter, &timeout);
    Json actions = Json::array();
    const gchar* action;
    while (g_variant_iter_loop(actions_iter, "&s", &action)) actions.push_back(action);
    // The loop frees `value` on each round, so hint_value has to copy what it keeps.
    Json hints = Json::object();
    const gchar* key;
    GVariant* value;
    while (g_variant_iter_loop(hints_iter, "{&sv}", &key, &value)) hints[key] = hint_value(value);
    g_variant_iter_free(actions_iter);
    g_variant_iter_free(hints_iter);
    // A notification still shown keeps its id when replaced, otherwise a new id is taken. The
    // first Notify gets 1, and replacing 1 gives 1 again; once 1 is closed, replacing it gives 2.
    const guint32 id = server.shown.count(replaces_id) ? replaces_id : server.next_id++;
    server.shown.insert(id);
    server.last_id = id;
    record(server, {{"method", "Notify"}, {"app_name", app_name}, {"replaces_id", replaces_id}, {"app_icon", app_icon},
                    {"summary", summary}, {"body", body}, {"actions", actions}, {"hints", hints},
                    {"expire_timeout", timeout}, {"id", id}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id;
    g_variant_get(parameters, "(u)", &id);
    // Recorded even for an id that is not shown; only the signal depends on that.
    record(server, {{"method", "CloseNotification"}, {"id", id}});
    // Reason 3: closed by a call to CloseNotification.
    if (server.shown.erase(id) != 0)
      g_dbus_connection_emit_signal(bus, nullptr, path, "org.freedesktop.Notifications", "NotificationClosed",
                                    g_variant_new("(uu)", id, 3u), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Click" || name == "ClickWithToken") {
    guint32 id;
    // Stays null for a plain Click, which is how the code below knows to send no token.
    const gchar* token = nullptr;
    if (name == "Click") {
      g_variant_get(parameters, "(u)", &id);
    } else {
      g_variant_get(parameters, "(u&s)", &id, &token);
    }
    // Resolved before recording, so the line names the real id. It stays 0 if nothing has been
    // shown yet.
    if (id == 0) id = server.last_id;
    record(server, {{"method", name}, {"id", id}});
    if (token != nullptr)
      g_dbus_connection_emit_signal(bus, nullptr, path, "org.freedesktop.Notifications", "ActivationToken",
                                    g_variant_new("(us)", id, token), nullptr);
    // Sent after the token, so the client has it when the action arrives. "default" is the action
    // key for a click on the notification itself.
    g_dbus_connection_emit_signal(bus, nullptr, path, "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s.%s", interface,
                                          method);
  }
}

// No property handlers, since the interfaces declare no properties.
const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

// GDBus calls this before it requests the name, so the objects are in place when clients first see
// the name.
void on_bus(GDBusConnection* bus, const gchar*, gpointer user_data) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  for (GDBusInterfaceInfo** interface = node->interfaces; *interface != nullptr; ++interface)
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", *interface, &kVTable, user_data,
                                      nullptr, nullptr);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  // std::endl flushes, so a parent process reading through a pipe sees the line at once.
  std::cout << "ready" << std::endl;
}

// Waits in the queue: a server that has just ended may still hold the name for a moment.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  // Goes to stderr so that stdout carries nothing but "ready".
  std::cerr << "notification-test-server: waiting for " << name << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  Server server;
  server.capabilities = {"body", "actions"};
  // Options are read in pairs. An unknown pair is skipped, and so is a last option without a
  // value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--record") == 0) server.record_path = argv[i + 1];
    if (std::strcmp(argv[i], "--caps") == 0) {
      // The given list replaces the defaults instead of adding to them.
      server.capabilities.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string cap; std::getline(list, cap, ',');) server.capabilities.push_back(cap);
    }
  }
  if (server.record_path.empty()) {
    std::cerr << "usage: notification-test-server --record FILE [--caps a,b,c]" << std::endl;
    return 2;
  }
  server.loop = g_main_loop_new(nullptr, FALSE);
  // `server` is on main's stack, which is enough because main stays in the loop while callbacks
  // run.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                 on_name_acquired, on_name_lost, &server, nullptr);
  g_main_loop_run(server.loop);
  // Nothing here quits the loop, so getting this far counts as a failure.
  return 1;
}
