#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "support/program_rig.hpp"

namespace plimo {
namespace {

using namespace std::chrono_literals;
using platform::LoadFailure;
using platform::LoadPhase;
using testing::FakeWindow;

constexpr const char* kHome = "https://plimo.example/app";
constexpr const char* kPublic = "https://plimo.example/pricing?ref=secret";
constexpr const char* kStart = FakeWindow::kStartPage;

std::string start_page_with(const std::string& address, int failures) {
  return std::string(kStart) + "#" + PageKeeper::start_page_fragment(address, failures);
}

class PageKeeperTest : public ::testing::Test {
 protected:
  // A window whose page hooks are the keeper's, first shown at `first`.
  std::shared_ptr<FakeWindow> open(const std::string& label, platform::Location first = platform::StartPage{}) {
    platform::WindowSpec spec;
    spec.label = label;
    keeper.add_hooks(spec.hooks, label, first);
    return std::static_pointer_cast<FakeWindow>(rig.web.create_window(std::move(spec)).window);
  }

  std::string diag_text() { return rig.diag_text(); }

  testing::ProgramRig rig{"keeper"};
  Bridge& bridge = rig.program.bridge;
  std::vector<std::string> opened;
  std::vector<std::string> released;
  std::chrono::steady_clock::time_point now{};
  PageKeeper keeper{rig.program.shell.addresses, bridge, rig.diagnostics,
                    [this](const std::string& url) { opened.push_back(url); },
                    [this](const std::string& label) { released.push_back(label); }, [this] { return now; }};
};

TEST_F(PageKeeperTest, NewPagesReleaseTheWindowAndPublicPagesGoToTheBrowser) {
  auto main = open("main");
  struct Case {
    const char* url;
    bool handed_out;
    const char* where;
  } cases[] = {
      {kStart, false, "起步页"},
      {"https://plimo.example/app#/x", false, "home"},
      {kPublic, true, "别处"},
      {"https://other.example/", false, "别处"},
  };
  for (const auto& c : cases) {
    auto handed = opened.size();
    auto navigations = main->navigations().size();
    main->load(c.url);
    EXPECT_EQ(opened.size() - handed, c.handed_out ? 1u : 0u) << c.url;
    EXPECT_EQ(main->navigations().size() - navigations, c.handed_out ? 1u : 0u) << c.url;
    EXPECT_NE(diag_text().find(std::string("shell: 页面换了 ") + c.where), std::string::npos) << c.url;
  }
  EXPECT_EQ(main->navigations().back(), kHome);
  // The way back is a page load too.
  EXPECT_EQ(released, std::vector<std::string>(std::size(cases) + 1, "main")) << "every new page releases the window";
  EXPECT_EQ(diag_text().find("secret"), std::string::npos);

  // Any new page marks the window not ready; the finished phase changes nothing.
  bridge.mark_ready("main");
  keeper.on_page_load(*main, kHome, LoadPhase::Finished);
  bridge.queued_emit("main", Events::kDownloadDone, nullptr);
  auto delivered = main->delivered().size();
  main->load(kHome);
  bridge.queued_emit("main", Events::kDownloadFailed, nullptr);
  EXPECT_EQ(main->delivered().size(), delivered);
}

// The home URL redirects to a public page of its own origin (a sign-in page, an expired
// session): the way back lands outside the app again. The window must neither loop nor hand the
// page to the browser at every round.
TEST_F(PageKeeperTest, AWayBackThatLandsOutsideTheAppWaitsOnTheStartPage) {
  auto main = open("main");
  main->redirects[kHome] = kPublic;
  main->navigate(kHome);  // the start page's replacement, redirected
  ASSERT_EQ(main->navigations().size(), 3u) << "once back home, then the start page";
  EXPECT_EQ(main->navigations()[1], kHome);
  EXPECT_EQ(main->navigations()[2], start_page_with(kHome, 1));
  EXPECT_EQ(opened, std::vector<std::string>{kPublic});

  // The start page tries again, with its back-off, as often as it likes.
  for (int round = 2; round <= 6; ++round) {
    now += 15s;
    main->navigate(kHome);
    EXPECT_EQ(main->navigations().back(), start_page_with(kHome, round)) << round;
  }
  EXPECT_EQ(opened.size(), 1u) << "handed to the browser once";
  EXPECT_EQ(main->navigations().size(), 3u + 2 * 5) << "one way back per round, no loop";

  // After a quiet spell the same page is the user's again: shown in the browser, window back home.
  main->redirects.clear();
  now += PageKeeper::kQuietSpell + 1s;
  main->load(kPublic);
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(main->navigations().back(), kHome);
}

// Public pages that keep coming (an app page that sends itself away by script) count as one
// streak: after a few, the start page takes over.
TEST_F(PageKeeperTest, PublicPagesOneAfterTheOtherAreBounded) {
  auto main = open("main");
  for (int i = 1; i <= PageKeeper::kDirectReturns + 1; ++i) {
    now += 1s;
    main->load(kPublic);  // and back home at once
  }
  EXPECT_EQ(main->navigations().back(), start_page_with(kHome, PageKeeper::kDirectReturns));
  EXPECT_EQ(opened.size(), 1u);
}

// A user who worked in the app for a while and then clicks a public link starts afresh: only
// troubles that come one after the other, with no settled app page between them, add up.
TEST_F(PageKeeperTest, AnAppPageThatStayedEndsTheStreak) {
  auto main = open("main");
  for (int i = 0; i < 5; ++i) {
    now += PageKeeper::kSettledApp;
    main->load(kPublic);
    EXPECT_EQ(main->navigations().back(), kHome) << "straight back, click " << i;
  }
  EXPECT_EQ(opened.size(), 5u) << "each click is the user's own";
}

// A public page that stops the way back (window.stop(), or a beforeunload it answers) loses its
// process: the shell's load wins. The engine reports the stop as a cancel, or as a policy change
// when it lands while the engine waits on a decision, and the page being left may stop its own
// load first; the window never waits on the start page for it. A way back that fails again in the
// new process was no page after all, and the start page takes over (the public page and the way
// back are two troubles).
TEST_F(PageKeeperTest, AWayBackStoppedByThePageIsLoadedInANewProcess) {
  struct Failure {
    const char* url;
    LoadFailure failure;
    const char* why;
  };
  const Failure own_stop{kPublic, LoadFailure::Stopped, "Load request cancelled"};
  const Failure cancelled{kHome, LoadFailure::Stopped, "Load request cancelled"};
  const Failure interrupted{kHome, LoadFailure::NotAPage, "Frame load interrupted"};
  const Failure unreachable{kHome, LoadFailure::Unreachable, "Could not connect"};
  struct Case {
    const char* what;
    std::vector<Failure> failures;
    int replaced;
    bool start_page;
  } cases[] = {
      {"cancelled", {cancelled}, 1, false},
      {"interrupted by a policy change", {interrupted}, 1, false},
      {"the page's own load stopped first", {own_stop, interrupted}, 1, false},
      {"the page's own load stopped only", {own_stop}, 0, false},
      {"no page in the new process either", {interrupted, interrupted}, 1, true},
      {"stopped again in the new process", {cancelled, cancelled}, 1, true},
      {"unreachable", {unreachable}, 0, true},
  };
  const std::string replaced_line = "shell: 回程被页面拦下，换进程";
  auto replaced_lines = [&] {
    const std::string diag = diag_text();
    int n = 0;
    for (auto at = diag.find(replaced_line); at != std::string::npos; at = diag.find(replaced_line, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    const int lines_before = replaced_lines();
    auto main = open("main");
    main->loads_commit = false;
    main->load(kPublic);
    ASSERT_EQ(main->navigations(), std::vector<std::string>{kHome}) << c.what;
    for (const auto& f : c.failures) keeper.on_load_failed(*main, f.url, f.failure, f.why);
    EXPECT_EQ(main->replaced_processes(), c.replaced) << c.what;
    EXPECT_EQ(main->navigations().back(), c.start_page ? start_page_with(kHome, 2) : kHome) << c.what;
    EXPECT_EQ(main->navigations().size(), 1u + c.replaced + (c.start_page ? 1 : 0)) << c.what;
    EXPECT_EQ(replaced_lines() - lines_before, c.replaced) << c.what;
    rig.web.destroy("main");
    keeper.forget("main");
  }
}

TEST_F(PageKeeperTest, FailedLoadsLeaveTheAppAloneOrWaitOnTheStartPage) {
  const std::string route = std::string(kHome) + "#/doc/7";
  struct Case {
    const char* label;
    const char* shown;  // what committed last; null: nothing yet
    std::string failed;
    LoadFailure failure;
    std::optional<std::string> then;  // the start page's return address, or nothing done
  } cases[] = {
      // An app page stays where a load merely did not become a page or was stopped.
      {"main", kHome, std::string(kHome) + "/attachment", LoadFailure::NotAPage, std::nullopt},
      {"main", kHome, std::string(kHome) + "/x", LoadFailure::Stopped, std::nullopt},
      {"main", kHome, "https://plimo.example/pricing", LoadFailure::Unreachable, std::nullopt},
      // An app address that cannot be had shows the start page, which comes back to it.
      {"main", kHome, std::string(kHome) + "/x?q=secret", LoadFailure::Unreachable, std::string(kHome) + "/x?q=secret"},
      // The start page replaced itself and the load went nowhere: refused redirect, dropped socket.
      {"main", kStart, kHome, LoadFailure::NotAPage, std::string(kHome)},
      {"main", kStart, kHome, LoadFailure::Stopped, std::string(kHome)},
      {"main", kStart, kHome, LoadFailure::Unreachable, std::string(kHome)},
      {"content-61", nullptr, route, LoadFailure::Unreachable, route},
      {"content-62", nullptr, "https://plimo.example/pricing", LoadFailure::Unreachable, route},
  };
  for (const auto& c : cases) {
    auto window = open(c.label, route);
    if (c.shown) window->load(c.shown);
    auto navigations = window->navigations();
    keeper.on_load_failed(*window, c.failed, c.failure, "Could not connect: Connection refused");
    if (c.then) {
      navigations.push_back(start_page_with(*c.then, 1));
    }
    EXPECT_EQ(window->navigations(), navigations) << c.label << " " << c.failed;
    rig.web.destroy(c.label);
    keeper.forget(c.label);
  }
  std::string diag = diag_text();
  EXPECT_NE(diag.find("shell: 页面没载入 https://plimo.example/app/x 连不上 Could not connect: Connection refused"),
            std::string::npos)
      << diag;
  EXPECT_EQ(diag.find("secret"), std::string::npos) << "no query string in diagnostics";
}

// A page whose process died comes back by itself: what the window showed, loaded again, with the
// window's bridge state reset as for a new page. A process that keeps dying gets the start page's
// back-off and status.
TEST_F(PageKeeperTest, APageWhoseProcessDiedIsLoadedAgainWithinBounds) {
  const std::string route = std::string(kHome) + "#/doc/7";
  auto main = open("main");
  auto content = open("content-61", route);
  main->load(std::string(kHome) + "/deep#/where");
  content->load(std::string(kHome) + "/moved");
  bridge.mark_ready("main");
  released.clear();

  keeper.on_page_process_ended(*main, platform::PageProcessEnd::Crashed);
  EXPECT_EQ(main->navigations().back(), std::string(kHome) + "/deep#/where");
  EXPECT_EQ(released.front(), "main");
  keeper.on_page_process_ended(*content, platform::PageProcessEnd::OutOfMemory);
  EXPECT_EQ(content->navigations().back(), route) << "a content window goes back to its route";

  // Events wait for the new page's shell.ready.
  bridge.queued_emit("main", Events::kDownloadDone, nullptr);
  EXPECT_TRUE(main->delivered().empty());
  bridge.mark_ready("main");
  EXPECT_EQ(main->events().size(), 1u) << "the event that waited reaches the new page";

  now += 5s;
  keeper.on_page_process_ended(*main, platform::PageProcessEnd::Crashed);
  EXPECT_EQ(main->navigations().back(), std::string(kHome) + "/deep#/where");
  now += 5s;
  keeper.on_page_process_ended(*main, platform::PageProcessEnd::Crashed);
  EXPECT_EQ(main->navigations().back(), start_page_with(std::string(kHome) + "/deep#/where", 2))
      << "the third death in a row waits, with the status shown";

  auto start = open("content-62", route);
  start->load(kStart);
  keeper.on_page_process_ended(*start, platform::PageProcessEnd::Crashed);
  EXPECT_EQ(start->navigations().back(), kStart) << "a window on the start page gets the start page again";
  std::string diag = diag_text();
  EXPECT_NE(diag.find("shell: 页面进程没了 崩溃"), std::string::npos);
  EXPECT_NE(diag.find("shell: 页面进程没了 内存超限"), std::string::npos);
}

// However the page's process ended, the window comes back the same way; the line says why, and a
// window whose page ended only because another window's process was replaced reads as no crash.
TEST_F(PageKeeperTest, EveryEndOfAPageProcessSaysWhyAndTheWindowComesBack) {
  const std::string route = std::string(kHome) + "#/doc/7";
  struct Case {
    platform::PageProcessEnd end;
    const char* line;
  } cases[] = {
      {platform::PageProcessEnd::Crashed, "shell: 页面进程没了 崩溃"},
      {platform::PageProcessEnd::OutOfMemory, "shell: 页面进程没了 内存超限"},
      {platform::PageProcessEnd::ReplacedForAnotherWindow, "shell: 页面进程没了 别的窗口换了进程"},
  };
  // The lines about ended page processes, without their time stamps.
  auto ended_lines = [this] {
    std::vector<std::string> lines;
    std::istringstream in(diag_text());
    for (std::string line; std::getline(in, line);)
      if (auto at = line.find(" shell: 页面进程没了"); at != std::string::npos) lines.push_back(line.substr(at + 1));
    return lines;
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto content = open("content-7" + std::to_string(expected.size()), route);
    content->load(route);
    keeper.on_page_process_ended(*content, c.end);
    EXPECT_EQ(content->navigations().back(), route) << c.line;
    expected.push_back(c.line);
    EXPECT_EQ(ended_lines(), expected);
  }
}

TEST(PageKeeperFragment, TheReturnAddressIsEncodedWhole) {
  EXPECT_EQ(PageKeeper::start_page_fragment("https://plimo.example/app/x?a=1&b=中#/r", 3),
            "return=https%3A%2F%2Fplimo.example%2Fapp%2Fx%3Fa%3D1%26b%3D%E4%B8%AD%23%2Fr&failures=3");
}

}  // namespace
}  // namespace plimo
