// Notifications against a real notification server (tests/platform/linux/
// notification_test_server.cpp) on a private session bus: the suite runs under dbus-run-session.
#include "platform/linux/notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "support/done.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace plimo::linux_backend {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::NotificationPermission;
using namespace std::chrono_literals;

// Settings held in this process only, so a test can switch banners off without touching the
// machine's. Set before anything reads a setting.
const bool kSettingsInMemory = (setenv("GSETTINGS_BACKEND", "memory", 1), true);

// Expected back from the server as the desktop-entry hint.
constexpr const char* kAppId = "cn.plimo.test";

// The default main context running on a thread of its own, as the program's loop would: the bus
// delivers clicks there.
class MainLoopThread {
 public:
  MainLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~MainLoopThread() {
    // Queued on the loop, so it ends it even when it has not started running yet.
    g_main_context_invoke(nullptr, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                          loop_);
    // Wait for the thread before dropping the loop it runs; destroying a std::thread that is still
    // joinable would also end the program.
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  // Must stay declared above thread_: members are initialised in this order, and the new thread
  // reads loop_ at once.
  GMainLoop* loop_;
  std::thread thread_;
};

// The test server, started with the capabilities it advertises and ended with the test.
class ServerProcess {
 public:
  // Returns only when the server has said it is ready, or has failed to within the time limit. The
  // latter does not throw: it shows in ready(), so that the fixture can report it as a test
  // failure.
  ServerProcess(const fs::path& record, const std::string& capabilities) {
    const char* program = std::getenv("PLIMO_NOTIFICATION_SERVER");
    if (program == nullptr) throw std::runtime_error("PLIMO_NOTIFICATION_SERVER names the test server");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and the parent reads the
    // other end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Named so that it outlives argv, which only points into it.
    const std::string record_text = record.string();
    const char* argv[] = {program, "--record", record_text.c_str(), "--caps", capabilities.c_str(), nullptr};
    const int spawned = posix_spawn(&pid_, program, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns its error code directly. The parent's write end is closed by now, so if
    // the child dies early, the read below sees end of file and does not sit out the full timeout.
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("the test server did not start");
    }
    ready_ = wait_for_ready(out[0]);
    ::close(out[0]);
  }
  // SIGTERM ends the server, which installs no handler for it. Waiting then reaps the child, so it
  // is gone before a next one is started.
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const { return ready_; }

 private:
  // Collects output until the whole line is there, since a pipe may deliver it in pieces such as
  // "rea" and "dy\n". The deadline is set once, and each poll gets only the time left. A timeout,
  // an error or end of file gives false.
  static bool wait_for_ready(int fd) {
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (seen.find("ready\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[256];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  pid_t pid_ = 0;
  bool ready_ = false;
};

class NotifierTest : public ::testing::Test {
 protected:
  void start_server(const std::string& capabilities = "body,body-markup,actions") {
    // The old server must end first. Assigning the new one directly would construct it while the
    // old one still owned the name, and it would queue for that name until the wait for "ready"
    // ran out.
    server.reset();
    server = std::make_unique<ServerProcess>(record, capabilities);
    ASSERT_TRUE(server->ready());
  }

  // Reads the Notify calls in the order received, leaving out lines for Click and
  // CloseNotification. The server appends, so calls from an earlier server in the same test are
  // included. With no file yet the result is empty.
  std::vector<Json> notified() const {
    std::vector<Json> calls;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
      Json call = Json::parse(line);
      if (call["method"] == "Notify") calls.push_back(std::move(call));
    }
    return calls;
  }

  // Asks the server to click notification `id` as its user would, sending the click's activation
  // token first when there is one.
  static void click(std::uint32_t id, const char* token = nullptr) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    GVariant* done = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.plimo.test.NotificationServer",
        token != nullptr ? "ClickWithToken" : "Click",
        token != nullptr ? g_variant_new("(us)", id, token) : g_variant_new("(u)", id), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(done) << error->message;
    g_variant_unref(done);
    g_object_unref(bus);
  }

  // A callback that records `name` when its notification is clicked.
  platform::Notifier::Click recorder(std::string name) {
    return [this, name] {
      std::lock_guard lock(clicks_mutex);
      clicked.push_back(name);
      clicks_changed.notify_all();
    };
  }

  // The callbacks run so far, once there are at least `count` of them.
  std::vector<std::string> wait_for_clicks(std::size_t count) {
    std::unique_lock lock(clicks_mutex);
    EXPECT_TRUE(clicks_changed.wait_for(lock, 60s, [&] { return clicked.size() >= count; }));
    return clicked;
  }

  MainLoopThread loop;
  std::mutex clicks_mutex;
  std::condition_variable clicks_changed;
  std::vector<std::string> clicked;
  // Must come before record and icon, whose paths are built from it.
  testing::TempDir dir{"notifier"};
  const fs::path record = dir / "record.jsonl";
  const std::string icon = (dir / "toast-icon.png").string();
  std::unique_ptr<ServerProcess> server;
  LinuxNotifier notifier;
};

TEST_F(NotifierTest, TheServerGetsTheTextAsWrittenWithTheIdentityAndTheSoundChoice) {
  const std::string title = "<b>Tom & \"Jerry\"</b>";
  const std::string body = "a < b && c > d";
  struct Case {
    const char* name;
    std::string capabilities;
    bool sound;
    std::optional<std::string> icon;
    std::string body_sent;
  } cases[] = {
      {"server reads markup, silent, with icon", "body,body-markup,actions", false, icon,
       "a &lt; b &amp;&amp; c &gt; d"},
      {"plain text server, with sound, no icon", "body,actions", true, std::nullopt, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server(c.capabilities);
    ASSERT_TRUE(testing::done(notifier.register_identity({kAppId, "Plimo", c.icon})));
    ASSERT_TRUE(testing::done(notifier.show({"tag", title, body, c.sound}, [] {})));

    const Json sent = notified().back();
    EXPECT_EQ(sent["app_name"], "Plimo");
    EXPECT_EQ(sent["summary"], title) << "the summary is never markup";
    EXPECT_EQ(sent["body"], c.body_sent);
    EXPECT_EQ(sent["hints"]["suppress-sound"], !c.sound);
    EXPECT_EQ(sent["hints"]["desktop-entry"], kAppId);
    EXPECT_EQ(sent["hints"].contains("image-path"), c.icon.has_value());
    if (c.icon) {
      EXPECT_EQ(sent["hints"]["image-path"], *c.icon);
    }
    EXPECT_EQ(sent["actions"][0], "default");
  }
}

TEST_F(NotifierTest, ANotificationUnderATagShownBeforeIsReplaced) {
  start_server();
  ASSERT_TRUE(testing::done(notifier.register_identity({kAppId, "Plimo", icon})));
  for (const char* tag : {"a", "b", "a", "a"}) ASSERT_TRUE(testing::done(notifier.show({tag, "t", "", false}, [] {}))) << tag;

  const auto sent = notified();
  ASSERT_EQ(sent.size(), 4u);
  const auto a = sent[0]["id"].get<std::uint32_t>();
  EXPECT_EQ(sent[0]["replaces_id"], 0);
  EXPECT_EQ(sent[1]["replaces_id"], 0);
  EXPECT_NE(sent[1]["id"], a);
  EXPECT_EQ(sent[2]["replaces_id"], a);
  EXPECT_EQ(sent[3]["replaces_id"], a);
}

TEST_F(NotifierTest, AClickRunsTheClickedNotificationsCallback) {
  start_server();
  ASSERT_TRUE(testing::done(notifier.register_identity({kAppId, "Plimo", icon})));
  ASSERT_TRUE(testing::done(notifier.show({"first", "1", "", false}, recorder("first"))));
  ASSERT_TRUE(testing::done(notifier.show({"second", "2", "", false}, recorder("second"))));
  // Replaced under its tag: only the newer notification's callback is left to run.
  ASSERT_TRUE(testing::done(notifier.show({"first", "1 again", "", false}, recorder("first again"))));
  const auto sent = notified();

  click(sent[0]["id"].get<std::uint32_t>());
  click(sent[1]["id"].get<std::uint32_t>());
  EXPECT_EQ(wait_for_clicks(2), (std::vector<std::string>{"first again", "second"}));
}

// Under Wayland the click's window may come forward only with the token the server sent for it:
// handed on before the click runs, and never again for a later click.
TEST_F(NotifierTest, AClickHandsOnTheServersActivationTokenFirstAndOnlyOnce) {
  notifier.on_activation_token([this](const std::string& token) { recorder("token " + token)(); });
  start_server();
  ASSERT_TRUE(testing::done(notifier.register_identity({kAppId, "Plimo", icon})));
  ASSERT_TRUE(testing::done(notifier.show({"first", "1", "", false}, recorder("first"))));
  ASSERT_TRUE(testing::done(notifier.show({"second", "2", "", false}, recorder("second"))));
  const auto sent = notified();

  click(sent[0]["id"].get<std::uint32_t>(), "token-for-the-first");
  EXPECT_EQ(wait_for_clicks(2), (std::vector<std::string>{"token token-for-the-first", "first"}));
  click(sent[1]["id"].get<std::uint32_t>());
  EXPECT_EQ(wait_for_clicks(3), (std::vector<std::string>{"token token-for-the-first", "first", "second"}));
}

// A restarted server counts its ids from 1 again: the id of a notification shown before names
// another one now, perhaps another program's.
TEST_F(NotifierTest, IdsOfAServerThatRestartedAreForgotten) {
  start_server();
  ASSERT_TRUE(testing::done(notifier.register_identity({kAppId, "Plimo", icon})));
  ASSERT_TRUE(testing::done(notifier.show({"z-before", "before", "", false}, recorder("before"))));
  start_server();
  ASSERT_TRUE(testing::done(notifier.show({"after", "after", "", false}, recorder("after"))));
  auto sent = notified();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[1]["id"], sent[0]["id"]) << "the new server gave the same id again";

  click(sent[1]["id"].get<std::uint32_t>());
  EXPECT_EQ(wait_for_clicks(1), std::vector<std::string>{"after"});

  // The old tag's notification is gone with its server; showing it again replaces nothing.
  ASSERT_TRUE(testing::done(notifier.show({"z-before", "before again", "", false}, recorder("before again"))));
  sent = notified();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["replaces_id"], 0);
  EXPECT_NE(sent[2]["id"], sent[1]["id"]);
}

// A closed notification's id may be given to the next one; a tag shown again after its close is
// a new notification.
TEST_F(NotifierTest, IdsOfClosedNotificationsAreForgotten) {
  start_server();
  ASSERT_TRUE(testing::done(notifier.register_identity({kAppId, "Plimo", icon})));
  ASSERT_TRUE(testing::done(notifier.show({"tag", "first", "", false}, recorder("first"))));
  const auto first = notified().back()["id"].get<std::uint32_t>();

  // The notifier heard the signal first: it subscribed on this same connection and main context
  // before the test did, and a signal reaches a context's subscribers in that order.
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << error->message;
  auto on_closed = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       gpointer user_data) {
    auto& [m, c, done] = *static_cast<std::tuple<std::mutex&, std::condition_variable&, bool&>*>(user_data);
    std::lock_guard lock(m);
    done = true;
    c.notify_all();
  };
  std::tuple<std::mutex&, std::condition_variable&, bool&> seen{mutex, changed, closed};
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications", "NotificationClosed", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_closed, &seen, nullptr);
  GVariant* done = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "CloseNotification",
                                               g_variant_new("(u)", first), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                               nullptr, &error);
  ASSERT_TRUE(done) << error->message;
  g_variant_unref(done);
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return closed; }));
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_object_unref(bus);

  ASSERT_TRUE(testing::done(notifier.show({"tag", "second", "", false}, recorder("second"))));
  EXPECT_EQ(notified().back()["replaces_id"], 0);
}

TEST_F(NotifierTest, WithoutAServerEveryCallFailsWithTheBusError) {
  ASSERT_TRUE(testing::done(notifier.register_identity({kAppId, "Plimo", icon}))) << "the bus itself is there";
  const platform::PermissionAnswer answer = notifier.permission();
  EXPECT_EQ(answer.state, NotificationPermission::Failed);
  EXPECT_NE(answer.error.find("org.freedesktop.Notifications"), std::string::npos) << answer.error;
  const std::string error = notifier.show({"t", "x", "", false}, [] {}).error();
  EXPECT_NE(error.find("org.freedesktop.Notifications"), std::string::npos) << error;

  // A server that starts later is found.
  start_server();
  EXPECT_EQ(notifier.permission().state, NotificationPermission::Granted);
  EXPECT_TRUE(testing::done(notifier.show({"t", "x", "", false}, [] {})));
  // A zero byte cannot cross the bus: refused before anything is sent.
  EXPECT_FALSE(notifier.show({"t", std::string("a\0b", 3), "", false}, [] {}).ok());
  EXPECT_EQ(notified().size(), 1u);
}

TEST_F(NotifierTest, BannersSwitchedOffMeanDenied) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // Looked up first because g_settings_new ends the process when the schema is not installed.
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", TRUE) : nullptr;
  if (schema == nullptr) GTEST_SKIP() << "no GNOME notification settings on this machine";
  g_settings_schema_unref(schema);
  start_server();
  GSettings* settings = g_settings_new("org.gnome.desktop.notifications");
  ASSERT_TRUE(g_settings_set_boolean(settings, "show-banners", FALSE));
  EXPECT_EQ(notifier.permission().state, NotificationPermission::Denied);
  // Also puts the value back: the in-memory settings are shared by the whole process, and later
  // tests would otherwise find banners off.
  ASSERT_TRUE(g_settings_set_boolean(settings, "show-banners", TRUE));
  EXPECT_EQ(notifier.permission().state, NotificationPermission::Granted);
  g_object_unref(settings);
}

}  // namespace
}  // namespace plimo::linux_backend
