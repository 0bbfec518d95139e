// Permission requests of pages, through the hook the program gives its windows: only documents of
// the app may ask, devices and the location go to the user, notifications follow the bridge's answer.
#include <gtest/gtest.h>

#include <future>

#include "support/done.hpp"
#include "support/program_rig.hpp"

namespace plimo {
namespace {

using platform::NotificationPermission;
using platform::PermissionKind;
using platform::PermissionRoute;

class PagePermissionsTest : public ::testing::Test {
 protected:
  // Set-up must succeed first: it makes the "main" window that ask() looks up by default.
  void SetUp() override { ASSERT_TRUE(testing::done(rig.program.set_up())); }

  // Puts one request through the permission hook in the window's spec and returns the route it
  // answers. The address the document was loaded from and the one it shows now are passed
  // separately, because the hook judges both.
  PermissionRoute ask(const std::string& loaded_from, const std::string& now, PermissionKind kind,
                      const std::string& label = "main") {
    auto window = rig.web.window(label);
    EXPECT_TRUE(window && window->spec().hooks.permission);
    // The check above has already failed the test; this return only avoids calling through a null
    // window or an empty hook.
    if (!window || !window->spec().hooks.permission) return PermissionRoute::Grant;
    // The hook answers through a callback, possibly after it has returned, so the answer is
    // carried by a promise. A promise takes one value, so a second answer would throw.
    std::promise<PermissionRoute> answered;
    auto route = answered.get_future();
    window->spec().hooks.permission(loaded_from, now, kind, [&answered](PermissionRoute r) { answered.set_value(r); });
    EXPECT_EQ(route.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return route.get();
  }

  testing::ProgramRig rig{"permissions"};
};

TEST_F(PagePermissionsTest, OnlyTheAppMayAskAndDevicesGoToTheUser) {
  const std::string app = "https://plimo.example/app#/room";
  const std::string start = "plimo-app://localhost/index.html";
  struct Case {
    const char* what;
    std::string loaded_from;
    std::string now;
    PermissionKind kind;
    PermissionRoute route;
  };
  // Camera, microphone and location reach the user only when both addresses lie in the app; the
  // two "moved" cases have one inside and one outside, and either way round is denied. The start
  // page is the program's own but still may not ask, and "/application" shows that the path is
  // compared by whole segments, not by its first letters.
  const Case cases[] = {
      {"camera in the app", app, app, PermissionKind::Camera, PermissionRoute::AskUser},
      {"microphone in the app", app, app, PermissionKind::Microphone, PermissionRoute::AskUser},
      {"location in the app", app, app, PermissionKind::Geolocation, PermissionRoute::AskUser},
      {"screen capture in the app", app, app, PermissionKind::Other, PermissionRoute::Deny},
      {"camera on the start page", start, start, PermissionKind::Camera, PermissionRoute::Deny},
      {"location on the start page", start, start, PermissionKind::Geolocation, PermissionRoute::Deny},
      {"camera on a public page", "https://plimo.example/pricing", "https://plimo.example/pricing",
       PermissionKind::Camera, PermissionRoute::Deny},
      {"a path that only begins like the app's", "https://plimo.example/application",
       "https://plimo.example/application", PermissionKind::Camera, PermissionRoute::Deny},
      {"a foreign origin", "https://other.example/app", "https://other.example/app", PermissionKind::Geolocation,
       PermissionRoute::Deny},
      {"loaded outside the app, moved into it", "https://plimo.example/pricing", app, PermissionKind::Camera,
       PermissionRoute::Deny},
      {"loaded in the app, moved out of it", app, "https://plimo.example/pricing", PermissionKind::Microphone,
       PermissionRoute::Deny},
      {"notifications on a public page", "https://plimo.example/", "https://plimo.example/",
       PermissionKind::Notifications, PermissionRoute::Deny},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.loaded_from, c.now, c.kind), c.route) << c.what;
  // A content window is made by a later call than the main one, so this checks that its spec
  // carries the permission hook too.
  ASSERT_TRUE(rig.program.create_window("content-7", app, "Plimo", 1200).window);
  EXPECT_EQ(ask(app, app, PermissionKind::Camera, "content-7"), PermissionRoute::AskUser) << "a content window";
}

TEST_F(PagePermissionsTest, NotificationsAnswerAsTheBridgeDoes) {
  const std::string app = "https://plimo.example/app";
  struct Case {
    NotificationPermission system;
    PermissionRoute route;
    const char* bridge;
  };
  // A failed query has no permission value to pass on: the page is simply denied, while the bridge
  // reports an error, marked here by a null bridge text.
  const Case cases[] = {
      {NotificationPermission::Granted, PermissionRoute::Grant, "granted"},
      {NotificationPermission::Denied, PermissionRoute::Deny, "denied"},
      {NotificationPermission::Failed, PermissionRoute::Deny, nullptr},
  };
  for (const auto& c : cases) {
    // The fake's answer is set before both questions, so the page's hook and the bridge call are
    // compared on the same system state.
    rig.notifier.answer_permission({c.system, c.system == NotificationPermission::Failed ? "no server" : ""});
    EXPECT_EQ(ask(app, app, PermissionKind::Notifications), c.route) << static_cast<int>(c.system);
    const Json bridge = rig.call("notification.permission", Json::object());
    // The defaults make a missing field fail the check: an absent "value" becomes null, which
    // matches no text, and an absent "ok" counts as true where false is expected.
    if (c.bridge != nullptr) EXPECT_EQ(bridge.value("value", Json()), c.bridge) << bridge.dump();
    else EXPECT_EQ(bridge.value("ok", true), false) << bridge.dump();
  }
}

}  // namespace
}  // namespace plimo
