// status-notifier-watcher: a StatusNotifierWatcher on the session bus that says a host is there,
// as a desktop panel's watcher does, for the test session. It prints "ready" once it owns the
// name and "registered <sender><object path>" for each item that registers, and runs until it is
// ended.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Parsed at startup and registered through interfaces[0], so this interface must stay the first in
// the node. GDBus checks calls and property reads against it before the callbacks run, which is
// why they handle only names declared here.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Lives on main's stack and reaches both callbacks as their user data. method_call appends to
// items and get_property reads them; both run from the main loop, so no lock is needed.
struct Watcher {
  GDBusNodeInfo* node = nullptr;
  std::vector<std::string> items;
};

void method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar* interface,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // Borrowed from parameters, not to be freed. With sender ":1.42", the service
    // "/StatusNotifierItem" becomes ":1.42/StatusNotifierItem", while a bus name is kept as it
    // came.
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Items name an object path on their own connection, or a bus name.
    const std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
    watcher->items.push_back(item);
    // The null destination broadcasts the signal. The item is already in the list by now, so a
    // host that reads the property on hearing this finds it there.
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", interface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
    std::printf("registered %s\n", item.c_str());
    // Output to a pipe is buffered in blocks; without the flush a waiting test would not see the
    // line.
    std::fflush(stdout);
  }
  // Both methods end here, since a caller waits until it gets a reply. Null stands for an empty
  // result.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                       gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // What is left is RegisteredStatusNotifierItems. Naming the full type "as" lets an empty list
  // still end as a valid empty array.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& item : watcher->items) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

}  // namespace

int main() {
  Watcher watcher;
  GError* error = nullptr;
  watcher.node = g_dbus_node_info_new_for_xml(kInterface, &error);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
  // Exported before the name is requested, so that a client that sees the name appear can call the
  // object at once. An id of 0 means failure.
  if (g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", watcher.node->interfaces[0], &vtable, &watcher,
                                        nullptr, &error) == 0) {
    std::fprintf(stderr, "cannot export the watcher: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The callbacks run only once the loop below turns. The loop is passed as their data so that
  // losing the name can end it.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer lost) {
        std::fprintf(stderr, "the name org.kde.StatusNotifierWatcher is taken\n");
        g_main_loop_quit(static_cast<GMainLoop*>(lost));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  // Reached only after the name-lost callback has quit the loop, hence the failure status.
  return 1;
}
