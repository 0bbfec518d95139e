/*
 * Checks which addresses a window may load itself, which are handed to the system, and which are
 * dropped. The tests drive one NavigationPolicy over a rig of fakes, then read the outcome from
 * the addresses the fake desktop recorded, the windows the fake web view host made and the
 * diagnostics text. Time comes from a clock that stands still until a test moves it, so the
 * hand-off limit is tested without waiting. Windows are made apart from the hook that asks for
 * them, so that test has to poll.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/program_rig.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using platform::NavigationDecision;
using testing::FakeDesktop;
using testing::FakeWebViewHost;

class NavigationPolicyTest : public ::testing::Test {
 protected:
  std::string diag_text() { return rig.diag_text(); }

  // Members are built in this order and destroyed in reverse: the references below bind into the
  // rig, and the policy uses both them and the clock, so the rig stays first and the policy last.
  testing::ProgramRig rig{"nav"};
  FakeWebViewHost& web = rig.web;
  FakeDesktop& desktop = rig.desktop;
  Program& app = rig.program;
  // The policy reads this through its lambda at each call, so adding to it moves the policy's time
  // at once.
  std::chrono::steady_clock::time_point now{};
  NavigationPolicy policy{app.shell.addresses, app.windows, app.runtime.blocking, desktop, rig.diagnostics,
                          ".store.example", [this] { return now; }};
};

// A cancelled address is handed out only when it is https, its host ends in the store suffix and
// its query has a signature parameter. Letter case matters in neither host nor parameter name;
// "signature" in the path does not count, nor does a host that merely contains the suffix, such as
// store.example.evil.
TEST_F(NavigationPolicyTest, NavigationDecisions) {
  struct Case {
    const char* target;
    NavigationDecision decision;
    bool handed_out;
  } cases[] = {
      {"https://plimo.example/app/x", NavigationDecision::Allow, false},
      {"https://plimo.example/pricing", NavigationDecision::Allow, false},
      {"plimo-app://localhost/index.html", NavigationDecision::Allow, false},
      {"about:blank", NavigationDecision::Allow, false},
      {"blob:https://plimo.example/1234", NavigationDecision::Allow, false},
      {"https://other.example/", NavigationDecision::Cancel, false},
      {"http://plimo.example/app", NavigationDecision::Cancel, false},
      {"mailto:someone@example.com", NavigationDecision::Cancel, false},
      {"data:text/html,hi", NavigationDecision::Cancel, false},
      {"file:///etc/passwd", NavigationDecision::Cancel, false},
      {"https://bucket.store.example/f.pdf?X-Signature=abc", NavigationDecision::Cancel, true},
      {"https://bucket.STORE.example/f.pdf?sIgNaTuRe=abc", NavigationDecision::Cancel, true},
      {"https://bucket.store.example/signature/f.pdf", NavigationDecision::Cancel, false},
      {"http://bucket.store.example/f.pdf?signature=1", NavigationDecision::Cancel, false},
      {"https://store.example.evil/f?signature=1", NavigationDecision::Cancel, false},
  };
  for (const auto& c : cases) {
    // The desktop's list grows over the whole loop, so each case is judged by the difference.
    auto before = desktop.opened().size();
    EXPECT_EQ(policy.on_navigation(c.target), c.decision) << c.target;
    EXPECT_EQ(desktop.opened().size() - before, c.handed_out ? 1u : 0u) << c.target;
  }
  std::string diag = diag_text();
  // The newline right after the scheme in the searched text shows that the line ends there, with
  // no address behind it.
  EXPECT_NE(diag.find("shell: 挡下导航 mailto\n"), std::string::npos) << diag;
  EXPECT_NE(diag.find("shell: 挡下导航 file\n"), std::string::npos);
  EXPECT_NE(diag.find("shell: 外站交给系统浏览器 https\n"), std::string::npos);
  // "abc" is the signature value in the two handed-out cases above, so finding it would mean a
  // signed query had leaked.
  EXPECT_EQ(diag.find("abc"), std::string::npos) << "no query string in diagnostics";
}

TEST_F(NavigationPolicyTest, OpenExternalOnlyForWebAndMail) {
  for (const char* url : {"http://a.example/", "https://a.example/", "mailto:x@a.example", "file:///tmp/x",
                          "javascript:alert(1)", "ftp://a.example/"})
    policy.open_external(url);
  EXPECT_EQ(desktop.opened(), (std::vector<std::string>{"http://a.example/", "https://a.example/",
                                                        "mailto:x@a.example"}));
  std::string diag = diag_text();
  EXPECT_NE(diag.find("shell: 不外开 file\n"), std::string::npos);
  EXPECT_NE(diag.find("shell: 不外开 javascript\n"), std::string::npos);
}

TEST_F(NavigationPolicyTest, NewWindowRequestsOpenContentWindowsOrGoOutside) {
  // The key is "route:" and the address's bytes in hex: 68 74 74 70 73 spells "https". The
  // fragment is part of it, so two routes of the app get two keys.
  EXPECT_EQ(new_window_key("https://plimo.example/app#/doc/1"),
            "route:68747470733a2f2f706c696d6f2e6578616d706c652f617070232f646f632f31");
  // An address without a fragment gets the default route "#/", while an empty fragment is kept as
  // "#".
  struct Case {
    const char* url;
    const char* route;
  } routes[] = {{"https://plimo.example/app#/doc/1", "#/doc/1"},
                {"https://plimo.example/app", "#/"},
                {"https://plimo.example/app#", "#"}};
  for (const auto& c : routes) EXPECT_EQ(new_window_route(*Url::parse(c.url)), c.route) << c.url;

  policy.on_new_window("https://other.example/page");
  // The same address may load in an existing window, as the decisions test shows, but a new window
  // for it goes to the browser.
  policy.on_new_window("https://plimo.example/pricing");
  EXPECT_EQ(desktop.opened(), (std::vector<std::string>{"https://other.example/page",
                                                        "https://plimo.example/pricing"}));

  const std::string target = "https://plimo.example/app#/doc/1";
  const std::string label = content_window_label(new_window_key(target));
  policy.on_new_window(target);
  // Same address, same key, same label: this request must find the first window rather than make
  // another.
  policy.on_new_window(target);
  // The hook does not wait for the window; wait for it here.
  std::shared_ptr<testing::FakeWindow> window;
  // Polls for at most about a second, 500 rounds of 2 ms, and stops as soon as the window exists.
  for (int i = 0; i < 500 && !(window = web.window(label)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(window);
  const auto* location = std::get_if<std::string>(&window->spec().location);
  ASSERT_TRUE(location);
  EXPECT_EQ(*location, "https://plimo.example/app#/doc/1");
  EXPECT_EQ(window->spec().title, "Plimo");
  // The focus from the second request may also arrive later, so it gets a wait of its own.
  for (int i = 0; i < 500 && window->focused() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(window->focused(), 1) << "the second request brings the same window forward";
  EXPECT_EQ(web.windows().size(), 1u);
}

// A page can hand out addresses faster than anyone clicks; beyond a few at once the rest are
// dropped, and the allowance comes back with time.
TEST_F(NavigationPolicyTest, HandOffsToTheSystemAreRateLimited) {
  using namespace std::chrono_literals;
  // The clock stands still here, so nothing is earned back and only the first kHandOffBurst
  // addresses get through.
  for (int i = 0; i < 250; ++i) policy.open_external("https://a.example/" + std::to_string(i));
  ASSERT_EQ(desktop.opened().size(), std::size_t(NavigationPolicy::kHandOffBurst));
  EXPECT_EQ(desktop.opened().back(), "https://a.example/" + std::to_string(NavigationPolicy::kHandOffBurst - 1));
  std::string diag = diag_text();
  EXPECT_NE(diag.find("shell: 外开太频繁，丢下 https\n"), std::string::npos) << diag;

  // Two intervals earn two hand-offs, so two of the ten mail addresses pass. Web and mail draw on
  // the same allowance.
  now += NavigationPolicy::kHandOffInterval * 2;
  for (int i = 0; i < 10; ++i) policy.open_external("mailto:x" + std::to_string(i) + "@a.example");
  EXPECT_EQ(desktop.opened().size(), std::size_t(NavigationPolicy::kHandOffBurst + 2)) << "two earned back";

  // An hour is capped at one full burst: burst + 2 so far, plus burst, makes 2 * burst + 2. Ten
  // tries must be no fewer than the burst for this total to be reached.
  now += 1h;
  for (int i = 0; i < 10; ++i) policy.open_external("https://b.example/" + std::to_string(i));
  EXPECT_EQ(desktop.opened().size(), std::size_t(2 * NavigationPolicy::kHandOffBurst + 2))
      << "a long pause gives back the burst, no more";
}

TEST_F(NavigationPolicyTest, WebViewDownloadsPairWithTheirDestinationsInOrder) {
  // Finishes carry only the address, so downloads of the same address are paired first in, first
  // out: the first finish of f takes "/d/f", the next "/d/f (1)". The failed g uses up its own
  // entry and reveals nothing.
  auto hooks = policy.hooks_for("main");
  hooks.download_started("https://plimo.example/f", "/d/f");
  hooks.download_started("https://plimo.example/f", "/d/f (1)");
  hooks.download_started("https://plimo.example/g", "/d/g");
  hooks.download_finished("https://plimo.example/f", true);
  hooks.download_finished("https://plimo.example/g", false);
  hooks.download_finished("https://plimo.example/f", true);
  hooks.download_finished("https://plimo.example/f", true);  // nothing left to pair with
  EXPECT_EQ(desktop.revealed(), (std::vector<std::string>{"/d/f", "/d/f (1)"}));
  std::string diag = diag_text();
  EXPECT_NE(diag.find("download: 完成"), std::string::npos);
  EXPECT_NE(diag.find("download: 失败"), std::string::npos);

  // Each window has a table of its own.
  auto other = policy.hooks_for("content-61");
  hooks.download_started("https://plimo.example/h", "/d/h");
  // The address was started through the other window's hooks, so this finish finds no destination
  // and the count stays at two.
  other.download_finished("https://plimo.example/h", true);
  EXPECT_EQ(desktop.revealed().size(), 2u);
}

}  // namespace
}  // namespace plimo
