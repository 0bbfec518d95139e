// Waiting for a tray host, on a display and session bus of the test's own (xvfb-run and
// dbus-run-session), where hosts are made to come and go: a StatusNotifierWatcher name owned by a
// second connection, and an XEmbed manager's selection owned by a window of this process.
#include "platform/linux/tray_host_watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "glib_spin.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// One kind of host the test can put up and take down.
class Host {
 public:
  virtual ~Host() = default;
  virtual void appear() = 0;
  virtual void leave() = 0;
};

class StatusNotifierWatcherHost : public Host {
 public:
  ~StatusNotifierWatcherHost() override { leave(); }
  void appear() override {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(connection_, nullptr) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kWatcherName, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ASSERT_EQ(result, 1u) << "the test could not become the primary owner";
  }
  void leave() override {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

class XEmbedManagerHost : public Host {
 public:
  XEmbedManagerHost() : window_(gtk_invisible_new()) { gtk_widget_realize(window_); }
  ~XEmbedManagerHost() override {
    leave();
    gtk_widget_destroy(window_);
  }
  void appear() override {
    ASSERT_TRUE(gtk_selection_owner_set_for_display(gdk_display_get_default(), window_, selection(), GDK_CURRENT_TIME));
  }
  void leave() override {
    gtk_selection_owner_set_for_display(gdk_display_get_default(), nullptr, selection(), GDK_CURRENT_TIME);
  }

 private:
  static GdkAtom selection() { return gdk_atom_intern_static_string("_NET_SYSTEM_TRAY_S0"); }
  GtkWidget* window_;
};

// Waits until the bus has answered a watch of the watcher's name made now: a watch started
// before it has had its answer by then too.
void let_the_bus_answer() {
  bool answered = false;
  auto on_answer = +[](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; };
  guint id = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
      on_answer, &answered, nullptr);
  EXPECT_TRUE(spin_until([&] { return answered; }));
  g_bus_unwatch_name(id);
}

struct HostCase {
  const char* name;
  std::function<std::unique_ptr<Host>()> make;
};

class TrayHostWatchTest : public ::testing::TestWithParam<HostCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_P(TrayHostWatchTest, FindsAHostThatAppearsLaterOnce) {
  auto host = GetParam().make();
  int found = 0;
  TrayHostWatch watch([&] { ++found; });
  watch.start();
  let_the_bus_answer();
  EXPECT_EQ(found, 0) << "no host is there yet";

  host->appear();
  ASSERT_TRUE(spin_until([&] { return found > 0; })) << "the host's arrival went unseen";

  host->leave();
  host->appear();
  let_the_bus_answer();
  EXPECT_EQ(found, 1);
}

TEST_P(TrayHostWatchTest, FindsAHostThatIsAlreadyThere) {
  auto host = GetParam().make();
  host->appear();
  int found = 0;
  TrayHostWatch watch([&] { ++found; });
  watch.start();
  EXPECT_TRUE(spin_until([&] { return found > 0; }));
  let_the_bus_answer();
  EXPECT_EQ(found, 1);
}

TEST_P(TrayHostWatchTest, StopsWatchingWhenDestroyed) {
  auto host = GetParam().make();
  int found = 0;
  {
    TrayHostWatch watch([&] { ++found; });
    watch.start();
    let_the_bus_answer();
  }
  host->appear();
  let_the_bus_answer();
  // The selection's change reaches this process as an X event: let it be handled.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(found, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, TrayHostWatchTest,
    ::testing::Values(HostCase{"StatusNotifierWatcher", [] { return std::unique_ptr<Host>(new StatusNotifierWatcherHost); }},
                      HostCase{"XEmbedManager", [] { return std::unique_ptr<Host>(new XEmbedManagerHost); }}),
    [](const ::testing::TestParamInfo<HostCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace plimo::linux_backend
