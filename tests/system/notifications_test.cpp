/*
 * Tests the notification methods from the bridge call down to the fake notifier, and the way back
 * from a click to the page. Calls go through the rig and are checked twice, by the reply the page
 * gets and by what the notifier was asked to show. The icon tests call the registration of the
 * application's identity directly and look at the file on disk and the diagnostic lines. The click
 * tests need a fixed order first: set-up, a loaded main window, a page marked ready.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/file_io.hpp"
#include "config/app_config.hpp"
#include "support/done.hpp"
#include "support/file_identity.hpp"
#include "support/program_rig.hpp"

namespace plimo::system {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::NotificationPermission;

// The id is 1 because the rig sends each call with that id. Replies are compared whole, so an
// extra or missing field fails the test too.
Json reply_value(Json value) { return {{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", std::move(value)}}; }

Json reply_error(std::string_view code, const std::string& message) {
  return {{"kind", "reply"}, {"id", 1}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

// Counts pieces, not bytes: 200 times "通" is 200 characters but 600 bytes in UTF-8.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own rig,
// folder and empty notifier.
class NotificationsTest : public ::testing::Test {
 protected:
  Json show(Json args) { return rig.call("notification.show", std::move(args)); }
  // The icon belongs in a folder named after the application, below the folder given to
  // register_identity; the tests here give it the rig's own.
  fs::path icon_path() const { return rig.dir / std::string(config::app_identifier()) / "toast-icon.png"; }

  testing::ProgramRig rig{"notify"};
};

// Each limit has a row right at it and a row one past it. The tag and the data are limited in
// bytes, the title in characters, which the 600-byte title shows. A title may be empty but not
// missing, and a body of the wrong type is dropped rather than refused. The last three rows each
// break two fields; the one named in the error fixes the order of the checks: tag, title, body,
// data.
TEST_F(NotificationsTest, ShowChecksItsArgumentsInOrderAndWithinTheirLimits) {
  const std::string tag200 = repeated("t", 200);
  const std::string title200 = repeated("通", 200);  // 600 bytes
  const std::string body1000 = repeated("b", 1000);
  // A string's compact JSON text is the string and two quotes.
  const Json data2048 = repeated("d", 2046);
  // 2047 letters and two quotes make 2049 bytes, one over the limit.
  const Json data2049 = repeated("d", 2047);
  struct Case {
    const char* name;
    Json args;
    std::string error;  // empty: accepted
    std::string title = "";
    std::string body = "";
  } cases[] = {
      {"tag of 200 bytes", {{"tag", tag200}, {"title", "x"}}, "", "x"},
      {"tag of 201 bytes", {{"tag", tag200 + "t"}, {"title", "x"}}, "tag"},
      {"empty tag", {{"tag", ""}, {"title", "x"}}, "tag"},
      {"missing tag", {{"title", "x"}}, "tag"},
      {"numeric tag", {{"tag", 7}, {"title", "x"}}, "tag"},
      {"args not an object", Json::array({"t", "x"}), "tag"},
      {"title of 200 Chinese characters", {{"tag", "t"}, {"title", title200}}, "", title200},
      {"title of 201 characters", {{"tag", "t"}, {"title", title200 + "通"}}, "title"},
      {"empty title", {{"tag", "t"}, {"title", ""}}, ""},
      {"missing title", {{"tag", "t"}}, "title"},
      {"title not a string", {{"tag", "t"}, {"title", nullptr}}, "title"},
      {"body of 1000 characters", {{"tag", "t"}, {"title", "x"}, {"body", body1000}}, "", "x", body1000},
      {"body of 1001 characters", {{"tag", "t"}, {"title", "x"}, {"body", body1000 + "b"}}, "body"},
      {"numeric body counts as empty", {{"tag", "t"}, {"title", "x"}, {"body", 12}}, "", "x", ""},
      {"data of 2048 bytes", {{"tag", "t"}, {"title", "x"}, {"data", data2048}}, "", "x"},
      {"data of 2049 bytes", {{"tag", "t"}, {"title", "x"}, {"data", data2049}}, "data"},
      {"bad tag and title: tag first", {{"tag", ""}, {"title", 1}}, "tag"},
      {"bad title and body: title first", {{"tag", "t"}, {"body", body1000 + "b"}}, "title"},
      {"bad body and data: body first", {{"tag", "t"}, {"title", "x"}, {"body", body1000 + "b"}, {"data", data2049}}, "body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one rig and its list keeps growing, so each case compares with the count
    // before its own call.
    const std::size_t before = rig.notifier.shown().size();
    if (!c.error.empty()) {
      // The message is just the name of the offending field.
      EXPECT_EQ(show(c.args), reply_error("BAD_INPUT", c.error));
      EXPECT_EQ(rig.notifier.shown().size(), before) << "nothing shown";
      continue;
    }
    EXPECT_EQ(show(c.args), reply_value(nullptr));
    const auto shown = rig.notifier.shown();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().title, c.title);
    EXPECT_EQ(shown.back().body, c.body);
  }
}

// No conversion to a boolean takes place: the string "true" and the number 1 both leave the
// notification silent, and neither is an error.
TEST_F(NotificationsTest, OnlyTheValueTrueAsksForSound) {
  struct Case {
    const char* name;
    std::optional<Json> sound;
    bool expected;
  } cases[] = {
      {"true", Json(true), true}, {"false", Json(false), false}, {"the string true", Json("true"), false},
      {"the number 1", Json(1), false}, {"absent", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = {{"tag", "t"}, {"title", "x"}};
    // An absent value leaves the key out altogether, which is not the same as sending null.
    if (c.sound) args["sound"] = *c.sound;
    ASSERT_EQ(show(args), reply_value(nullptr));
    EXPECT_EQ(rig.notifier.shown().back().sound, c.expected);
  }
}

// The tag is cut at 64 characters, not bytes: notifications whose tags agree that far replace
// each other, those that differ earlier stand side by side.
TEST_F(NotificationsTest, TagsThatShareTheirFirst64CharactersReplaceEachOther) {
  // 63 characters here and "甲" or "乙" as the 64th, so "one" and "two" fall to the cut while the
  // third tag still differs. In bytes the common part alone is 189: a cut at 64 bytes would make
  // all three long tags equal. The longest tag is 195 bytes, still within the limit of 200.
  const std::string common = repeated("通", 63);
  ASSERT_EQ(show({{"tag", common + "甲" + "one"}, {"title", "1"}}), reply_value(nullptr));
  ASSERT_EQ(show({{"tag", common + "甲" + "two"}, {"title", "2"}}), reply_value(nullptr));
  ASSERT_EQ(show({{"tag", common + "乙"}, {"title", "3"}}), reply_value(nullptr));
  ASSERT_EQ(show({{"tag", "short"}, {"title", "4"}}), reply_value(nullptr));

  const auto shown = rig.notifier.shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].tag, common + "甲");
  EXPECT_EQ(shown[1].tag, common + "甲");
  EXPECT_EQ(shown[2].tag, common + "乙");
  EXPECT_EQ(shown[3].tag, "short");
  // Four were shown but three remain, as the second took the place of the first.
  EXPECT_EQ(rig.notifier.tags_on_screen().size(), 3u);
}

// A denied permission gives the page "denied" as a normal value when it asks, but an error when it
// tries to show. A failed query is an error for all three methods and carries the desktop's own
// text. In the last row permission is granted and only the showing fails, so the two error sources
// are told apart.
TEST_F(NotificationsTest, TheDesktopsAnswerDecidesEveryMethod) {
  const Json args = {{"tag", "t"}, {"title", "x"}};
  struct Case {
    const char* name;
    platform::PermissionAnswer permission;
    std::string show_error;
    Json permission_reply;
    Json show_reply;
    bool shown;
  } cases[] = {
      {"granted", {NotificationPermission::Granted, ""}, "", reply_value("granted"), reply_value(nullptr), true},
      {"switched off", {NotificationPermission::Denied, ""}, "", reply_value("denied"),
       reply_error("DENIED", "notifications disabled"), false},
      {"no notification service", {NotificationPermission::Failed, "no service on the bus"}, "",
       reply_error("FAILED", "no service on the bus"), reply_error("FAILED", "no service on the bus"), false},
      {"showing fails", {NotificationPermission::Granted, ""}, "the server refused", reply_value("granted"),
       reply_error("FAILED", "the server refused"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig for each case, so the count at the end is exactly 1 or 0 and no earlier answer
    // lingers.
    testing::ProgramRig fresh{"notify-permission"};
    fresh.notifier.answer_permission(c.permission);
    // An empty text means that showing succeeds, as the first row relies on.
    fresh.notifier.fail_shows_with(c.show_error);
    EXPECT_EQ(fresh.call("notification.permission", nullptr), c.permission_reply);
    // Asking never prompts: it answers exactly what the current state is.
    EXPECT_EQ(fresh.call("notification.request", nullptr), c.permission_reply);
    EXPECT_EQ(fresh.call("notification.show", args), c.show_reply);
    EXPECT_EQ(fresh.notifier.shown().size(), c.shown ? 1u : 0u);
  }
}

// The arguments would be accepted from the main window, so the refusal can only come from the
// window's label. The error names the method that was called.
TEST_F(NotificationsTest, ContentWindowsCannotUseNotifications) {
  for (const char* method : {"notification.permission", "notification.request", "notification.show"}) {
    EXPECT_EQ(rig.call(method, {{"tag", "t"}, {"title", "x"}}, "content-61"), reply_error("UNSUPPORTED", method));
  }
  EXPECT_TRUE(rig.notifier.shown().empty());
}

TEST_F(NotificationsTest, TheIconIsWrittenOnlyWhenItIsMissingOrDifferent) {
  const std::string shipped(config::toast_icon_png());
  ASSERT_TRUE(testing::done(rig.program.set_up()));
  ASSERT_EQ(read_whole_file(icon_path()), shipped);
  // Set-up has registered the identity once by itself, with the rig's folder as the base.
  auto identities = rig.notifier.identities();
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].app_identifier, config::app_identifier());
  EXPECT_EQ(identities[0].display_name, "Plimo");
  EXPECT_EQ(identities[0].icon_path, icon_path().string());

  // Comparing the bytes could not tell an untouched file from one rewritten with the same content;
  // the file's identity can.
  const auto first = testing::file_identity(icon_path());
  ASSERT_TRUE(first.has_value());
  // The next start finds the same bytes and leaves the file alone.
  rig.program.notifications.register_identity(rig.dir.string());
  EXPECT_EQ(testing::file_identity(icon_path()), first);

  struct Damage {
    const char* name;
    std::function<void()> apply;
  } damages[] = {
      {"deleted", [&] { fs::remove(icon_path()); }},
      {"other bytes", [&] { std::ofstream(icon_path(), std::ios::binary) << "not the icon"; }},
      {"one byte short", [&] { std::ofstream(icon_path(), std::ios::binary) << shipped.substr(1); }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    damage.apply();
    rig.program.notifications.register_identity(rig.dir.string());
    EXPECT_EQ(read_whole_file(icon_path()), shipped);
    EXPECT_EQ(rig.notifier.identities().back().icon_path, icon_path().string());
  }
  // The first text says that the identity was registered with an icon, the second that the icon
  // could not be written.
  const std::string diag = rig.diag_text();
  EXPECT_NE(diag.find("notify: 登记 AUMID，图标 有"), std::string::npos) << diag;
  EXPECT_EQ(diag.find("notify: 图标落不下"), std::string::npos) << diag;
}

TEST_F(NotificationsTest, AnIconThatCannotBeWrittenDoesNotStopStartUp) {
  // A file where the application's folder belongs: no folder, no icon.
  std::ofstream(rig.dir / std::string(config::app_identifier())) << "in the way";
  rig.program.notifications.register_identity(rig.dir.string());

  const auto identities = rig.notifier.identities();
  // The identity is registered all the same, with no icon path instead of one that leads nowhere.
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].icon_path, std::nullopt);
  const std::string diag = rig.diag_text();
  EXPECT_NE(diag.find("notify: 图标落不下 "), std::string::npos) << diag;
  EXPECT_NE(diag.find("notify: 登记 AUMID，图标 无"), std::string::npos) << diag;
  // Notifications still work, without their icon.
  EXPECT_EQ(show({{"tag", "t"}, {"title", "x"}}), reply_value(nullptr));
}

// Brings the program to the point where a click can reach the page, and notes the window's state
// as each open event arrives. The hook may run on another thread than the test, so the mutex
// guards visible_at_event.
class NotificationClickTest : public NotificationsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::done(rig.program.set_up()));
    main = rig.web.window("main");
    // Installed before the page loads. It has to look before the delivery: a check after the event
    // could not show that the window came back first.
    main->before_delivery = [this](const std::string& script) {
      // Other scripts are let through uncounted, so the size of the list equals the number of open
      // events.
      if (script.find("notification.open") == std::string::npos) return;
      std::lock_guard lock(mutex);
      visible_at_event.push_back(main->visible() && main->focused() > 0);
      arrived.notify_all();
    };
    main->load(testing::kRigHome);
    rig.program.bridge.mark_ready("main");
  }

  // The hook runs just before the window records the script: wait for both.
  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, 60s, [&] { return visible_at_event.size() >= count; })) return false;
    // The hook takes the same mutex, so it must not be held while polling.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Nothing signals that the script has been recorded, so this polls, with a limit of its own: a
    // failing wait can take up to two minutes in all.
    while (open_events().size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Gives every open event since the window was made, oldest first; events of other types are left
  // out.
  std::vector<Json> open_events() const {
    std::vector<Json> out;
    for (const auto& event : main->events())
      if (event.value("type", "") == "notification.open") out.push_back(event);
    return out;
  }

  std::shared_ptr<testing::FakeWindow> main;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<bool> visible_at_event;
};

// Data left out reaches the page as an empty object, while an explicit null stays null. The text
// row carries Chinese and markup characters, which must survive being put into a script.
TEST_F(NotificationClickTest, AClickBringsTheHiddenMainWindowBackThenTellsThePageTheData) {
  struct Case {
    const char* tag;
    std::optional<Json> data;
    Json expected;
  } cases[] = {
      {"absent", std::nullopt, Json::object()},
      {"null", Json(nullptr), Json(nullptr)},
      {"object", Json{{"id", 5}}, Json{{"id", 5}}},
      {"text", Json("通知 <&>"), Json("通知 <&>")},
  };
  std::size_t clicks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    Json args = {{"tag", c.tag}, {"title", "x"}};
    if (c.data) args["data"] = *c.data;
    ASSERT_EQ(show(args), reply_value(nullptr));
    // Hidden anew for each case, since the click before has shown the window.
    main->hide();
    ASSERT_FALSE(main->visible());

    ASSERT_TRUE(rig.notifier.click(c.tag));
    ++clicks;
    ASSERT_TRUE(wait_for_events(clicks));
    const auto events = open_events();
    // Events add up over the cases, so after the third click there must be exactly three; one that
    // arrived twice by then would show.
    ASSERT_EQ(events.size(), clicks);
    // The outer "data" is the event's payload, the inner one the value given to show.
    EXPECT_EQ(events.back(), (Json{{"kind", "event"}, {"type", "notification.open"}, {"data", {{"data", c.expected}}}}));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(visible_at_event.back()) << "shown and focused before the event arrives";
  }
}

// The early click is accepted by the notifier but nothing listens yet, and set-up must not deliver
// it afterwards. The late click proves that the way to the page works, so a count of one means
// that the early click alone was lost.
TEST_F(NotificationsTest, ClicksBeforeTheIdentityIsRegisteredGoNowhere) {
  ASSERT_EQ(show({{"tag", "early"}, {"title", "x"}}), reply_value(nullptr));
  ASSERT_TRUE(rig.notifier.click("early"));
  ASSERT_TRUE(testing::done(rig.program.set_up()));
  auto main = rig.web.window("main");
  main->load(testing::kRigHome);
  rig.program.bridge.mark_ready("main");
  ASSERT_EQ(show({{"tag", "late"}, {"title", "x"}}), reply_value(nullptr));
  ASSERT_TRUE(rig.notifier.click("late"));
  // Runs every click job queued so far, the late one's and any the early click could have started.
  rig.program.runtime.shutdown();
  std::size_t opened = 0;
  for (const auto& event : main->events()) opened += event.value("type", "") == "notification.open" ? 1 : 0;
  EXPECT_EQ(opened, 1u);
}

}  // namespace
}  // namespace plimo::system
