/*
 * Runs the desktop shell against fakes for the web view, folders, desktop, dialog, clipboard,
 * secrets and notifier, then checks what it leaves behind: the exit status, the error stream, the
 * log file and the state of the fake windows. Tests of start-up and shutdown go through
 * run_program, where web.while_running gives a test its turn while the program is up. Tests of
 * single window events build a Program instead and use its bridge directly. The fake web view host
 * is the meeting point: the program registers commands, schemes and windows there, and the tests
 * call them as a page or a user would.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "shell/program.hpp"
#include "support/done.hpp"
#include "support/fake_notifier.hpp"
#include "support/fake_platform_services.hpp"
#include "support/fake_secret_store.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/recording_reply.hpp"
#include "support/silent_listener.hpp"
#include "support/temp_dir.hpp"
#include "support/file_text.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using testing::FakeKnownFolders;
using testing::FakeWebViewHost;

// gtest builds a new fixture for each test, so windows, error text and log lines do not carry
// over. Tests read these members after run has returned, which is why they live here and not
// inside run.
class ProgramTest : public ::testing::Test {
 protected:
  // A test arranges the fakes first and then calls this, since the program reads them during the
  // call. The default address passes the home address check; only a test of that check needs
  // another.
  int run(std::string_view home = "https://plimo.example/app") {
    return run_program(home, {web, folders, desktop, save_dialog, clipboard, secrets, notifier}, diagnostics, err);
  }

  // Must stay above folders: members are initialised in the order of declaration, and the
  // initialiser of folders reads dir.string().
  testing::TempDir dir{"program"};
  FakeWebViewHost web;
  FakeKnownFolders folders{dir.string()};
  testing::FakeDesktop desktop;
  testing::FakeSaveDialog save_dialog;
  testing::FakeClipboard clipboard;
  testing::FakeSecretStore secrets;
  testing::FakeNotifier notifier;
  Diagnostics diagnostics;
  std::ostringstream err;
};

// The empty command table and the unset built show that the address is checked before the host is
// touched at all.
TEST_F(ProgramTest, BadHomeUrlStopsBeforeAnythingIsRegistered) {
  EXPECT_NE(run("not a url"), 0);
  EXPECT_EQ(err.str(), "首页地址不合法\n");
  EXPECT_TRUE(web.commands.empty());
  EXPECT_FALSE(web.built);
}

TEST_F(ProgramTest, BuildFailureNamesTheError) {
  // Makes the fake host's build step fail with this text, which must come out unchanged behind the
  // fixed prefix.
  web.build_error = "no display";
  EXPECT_NE(run(), 0);
  EXPECT_EQ(err.str(), "Plimo 桌面壳起不来: no display\n");
}

TEST_F(ProgramTest, FatalSetUpStepsStopTheProgram) {
  struct Case {
    std::function<void(FakeWebViewHost&)> arrange;
    // Only whether this holds a value matters: "x" stands for a known folder, and the path used is
    // then that of dir. Without a value the folder lookup fails, which is itself the first case.
    std::optional<std::string> local;
    std::string message;
  } cases[] = {
      {[](FakeWebViewHost&) {}, std::nullopt, "the local application data folder cannot be resolved"},
      {[](FakeWebViewHost& s) { s.create_error = "web view failed"; }, "x", "web view failed"},
      {[](FakeWebViewHost& s) { s.tray_error = "no tray"; }, "x", "no tray"},
  };
  // The log sits under the local data folder, in a directory named by the application identifier.
  // The two cases that have a folder share this one file, so each looks for its own message in it.
  const auto diag_file = dir.path() / std::string(config::app_identifier()) / "logs" / "diag.txt";
  for (auto& c : cases) {
    FakeWebViewHost host;
    c.arrange(host);
    FakeKnownFolders known(c.local ? std::optional<std::string>(dir.string()) : std::nullopt);
    Diagnostics diag;
    std::ostringstream errors;
    EXPECT_NE(run_program("https://plimo.example/app", {host, known, desktop, save_dialog, clipboard, secrets, notifier}, diag, errors), 0) << c.message;
    EXPECT_EQ(errors.str(), "Plimo 桌面壳起不来: " + c.message + "\n");
    // Where set-up had a log file, the reason is in it too.
    if (c.local) {
      // Read while diag is still alive and without a flush from the test, so the line has to be in
      // the file by the time run_program returns.
      EXPECT_NE(testing::read_file(diag_file).find("shell: 起不来 " + c.message + "\n"), std::string::npos) << c.message;
    }
  }
}

// Quitting while calls, fetches and scheme requests are under way: every one of them ends and
// answers before the objects it uses go, and the program ends with status 0. (A sanitizer build
// shows the use after free that an early teardown causes.)
TEST_F(ProgramTest, QuittingWithWorkInFlightDrainsItFirst) {
  testing::SilentListener silent;
  testing::RecordingReply fetch, open, scheme_answered;
  std::optional<platform::SchemeResponse> scheme_response;
  // Plays the part of the page in the main window: it calls the registered shell_call command with
  // the label, the page addresses and the message wrapped as {"msg": ...}. The answer lands in the
  // given reply.
  auto send = [&](const Json& msg, const testing::RecordingReply& reply) {
    web.commands.at("shell_call")({"main", testing::page_url("https://plimo.example/app"), testing::page_url("https://plimo.example/app"), Json{{"msg", msg}}.dump()}, reply.reply());
  };
  // Set-up creates the main window through the same host, so creation may only be held once the
  // program is running.
  web.hold_window_creation = false;
  web.while_running = [&] {
    send({{"id", 1}, {"method", "cache.fetch"},
          {"args", {{"ns", "docs"}, {"key", "k"}, {"id", "f"}, {"url", silent.url("/never")}}}},
         fetch);
    // This reply says only that the fetch was accepted. The transfer stays open because the
    // listener behind the address does not answer. A failed ASSERT leaves just this lambda, and
    // the checks after run still execute.
    ASSERT_TRUE(fetch.wait().resolved);
    web.hold_window_creation = true;
    send({{"id", 2}, {"method", "window.open"}, {"args", {{"key", "doc.7"}, {"route", "#/doc/7"}}}}, open);
    // Without this wait the program could end before window.open had reached the host, and the
    // test would no longer cover a call stuck in window creation.
    ASSERT_TRUE(web.wait_for_held_creation());
    // The answer is stored in a local of the test, so it has to arrive before the test returns;
    // the check after run looks for it.
    web.schemes.at("plimo-cache")({"GET", "https://plimo-cache.localhost/0123", {}, false},
                                    [&](platform::SchemeResponse response) { scheme_response = std::move(response); });
  };
  EXPECT_EQ(run(), 0) << err.str();
  EXPECT_EQ(Json::parse(fetch.wait().text)["ok"], true);
  // Waiting zero seconds accepts only an answer that is already there when run returns. A longer
  // wait would let a late reply pass.
  testing::PageAnswer opened = open.wait(std::chrono::seconds(0));
  ASSERT_TRUE(opened.resolved) << "the window.open reply came after the program ended";
  EXPECT_EQ(Json::parse(opened.text)["error"],
            (Json{{"code", "FAILED"}, {"message", "the event loop has ended"}}));
  ASSERT_TRUE(scheme_response.has_value()) << "the scheme request was left unanswered";
  EXPECT_EQ(scheme_response->status, 404);
}

// An exception thrown by a service has to end the same way as an error reported by one: a status
// other than 0 and the message behind the usual prefix.
TEST_F(ProgramTest, AnExceptionDuringSetUpStopsWithItsMessage) {
  struct ThrowingFolders : platform::KnownFolders {
    std::optional<std::string> local_app_data() override { throw std::runtime_error("folder lookup crashed"); }
    std::optional<std::string> downloads() override { return std::nullopt; }
  } throwing;
  // Calls run_program itself because run passes the fixture's folders, and this test needs the
  // throwing ones in their place.
  EXPECT_NE(run_program("https://plimo.example/app", {web, throwing, desktop, save_dialog, clipboard, secrets, notifier}, diagnostics, err), 0);
  EXPECT_EQ(err.str(), "Plimo 桌面壳起不来: folder lookup crashed\n");
}

// Follows one undisturbed start from registration to the main window. run has returned by the time
// of the checks, so they read what the fakes recorded.
TEST_F(ProgramTest, SetUpRegistersGrantsAndOpensTheMainWindowOnTheStartPage) {
  ASSERT_EQ(run(), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(web.commands.count("shell_call"), 1u);
  EXPECT_EQ(web.schemes.count("plimo-cache"), 1u);
  ASSERT_TRUE(web.built);
  EXPECT_EQ(web.built->version, "0.2.5");
  EXPECT_EQ(web.built->asset("/index.html"), config::packaged_asset("/index.html"));

  EXPECT_EQ(web.built->start_page_path, "/index.html");
  EXPECT_EQ(web.built->extra_ca_file, config::extra_ca_file());

  auto main = web.window("main");
  ASSERT_TRUE(main);
  const auto& spec = main->spec();
  EXPECT_TRUE(std::holds_alternative<platform::StartPage>(spec.location));
  EXPECT_EQ(spec.title, "Plimo");
  EXPECT_EQ(spec.inner_size, (platform::LogicalSize{1200, 800}));
  EXPECT_EQ(spec.min_inner_size, (platform::LogicalSize{760, 520}));
  // The script carries the home address and the window's identity as JSON, quotes included, so the
  // search also pins how they are written.
  EXPECT_NE(spec.init_script.find(R"("https://plimo.example/app")"), std::string::npos);
  EXPECT_NE(spec.init_script.find(R"({"id":"main","role":"main"})"), std::string::npos);
  EXPECT_EQ(main->centred(), 1);

  // diagnostics belongs to the fixture and is still open here, so the log is flushed before it is
  // read back.
  diagnostics.flush();
  auto app_dir = dir / std::string(config::app_identifier());
  std::ifstream in(app_dir / "logs" / "diag.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Pins the first two capabilities and, in the next check, the last one with its closing bracket;
  // those in between may change without breaking this test.
  EXPECT_NE(text.find(R"(shell: 启动 caps=["secure.get","secure.set",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("notification.show"])"), std::string::npos) << text;
}

// Uses a Program without its event loop, because the steps need create_window and the bridge
// between the window events.
TEST_F(ProgramTest, WindowsFollowTheirLifecycle) {
  Program app(*Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"}),
               {web, folders, desktop, save_dialog, clipboard, secrets, notifier}, diagnostics);
  ASSERT_TRUE(testing::done(app.set_up()));
  auto main = web.window("main");
  main->load("https://plimo.example/app");

  // Closing the main window hides it and keeps it.
  EXPECT_TRUE(main->request_close());
  // request_close returns true for a window that is hidden and for one that is closed, so
  // visibility and the host's window list tell the two apart.
  EXPECT_FALSE(main->visible());
  EXPECT_TRUE(web.window("main"));

  // A content window is closed for real; its queued events go with it.
  ASSERT_TRUE(app.create_window("content-61", std::string("https://plimo.example/app#/a"), "Plimo", 1200).window);
  auto content = web.window("content-61");
  content->load("https://plimo.example/app#/a");
  app.bridge.queued_emit("content-61", Events::kCacheFetchDone, nullptr);
  EXPECT_TRUE(content->request_close());
  EXPECT_FALSE(web.window("content-61"));
  // Marking a label as ready releases what is queued for it, so an event that had outlived its
  // window would come out here.
  app.bridge.mark_ready("content-61");
  EXPECT_TRUE(content->delivered().empty());

  // A page that has just replaced another holds events back until it says it is ready.
  app.bridge.mark_ready("main");
  // Loading a page takes back the ready state set one line earlier. The event is therefore held,
  // and the second mark_ready releases exactly one.
  main->load("https://plimo.example/app/next");
  app.bridge.queued_emit("main", Events::kDownloadDone, nullptr);
  EXPECT_TRUE(main->delivered().empty());
  app.bridge.mark_ready("main");
  EXPECT_EQ(main->delivered().size(), 1u);
}

// Hiding the main window is a way out only while a tray can bring it back or quit, and trays come
// and go while the program runs: what counts is whether one shows the icon when the close comes.
TEST_F(ProgramTest, ClosingTheMainWindowHidesItOnlyWhileTheTrayIsShown) {
  struct Case {
    const char* name;
    bool shown_at_set_up;
    bool shown_at_close;
    bool main_kept;
    std::optional<int> exit_status;
  } cases[] = {
      {"shown throughout", true, true, true, std::nullopt},
      {"never shown", false, false, false, 0},
      {"shown later", false, true, true, std::nullopt},
      {"hidden later", true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebViewHost host;
    host.tray_visible = c.shown_at_set_up;
    // Each case gets its own log folder. In a shared one, the quit line of one case would be found
    // by the cases that expect none.
    testing::TempDir case_dir{"close"};
    FakeKnownFolders case_folders{case_dir.string()};
    Diagnostics diag;
    Program app(*Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"}),
                {host, case_folders, desktop, save_dialog, clipboard, secrets, notifier}, diag);
    ASSERT_TRUE(testing::done(app.set_up()));
    // Changed after set-up on purpose: "shown later" and "hidden later" would fail if the program
    // remembered the state it saw at the start.
    host.tray_visible = c.shown_at_close;

    // A content window closes for good either way and ends nothing.
    ASSERT_TRUE(app.create_window("content-61", std::string("https://plimo.example/app#/a"), "Plimo", 1200).window);
    EXPECT_TRUE(host.window("content-61")->request_close());
    EXPECT_FALSE(host.window("content-61"));
    EXPECT_FALSE(host.exit_status);

    auto main = host.window("main");
    EXPECT_TRUE(main->request_close());
    // In all four rows the window is kept exactly when the tray shows at the close. Otherwise it
    // goes, and the exit status becomes 0.
    EXPECT_EQ(host.window("main") != nullptr, c.main_kept);
    if (c.main_kept) {
      EXPECT_FALSE(main->visible()) << "kept out of sight";
    }
    EXPECT_EQ(host.exit_status, c.exit_status);
    diag.flush();
    std::ifstream in(case_dir / std::string(config::app_identifier()) / "logs" / "diag.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("shell: 托盘没有显示，关主窗口即退出") != std::string::npos, !c.main_kept)
        << "the quit says why: " << text;
  }
}

TEST_F(ProgramTest, ASecondStartBringsTheMainWindowBack) {
  // Guards against a silent pass: if while_running were not called, or an ASSERT left it early,
  // the checks inside would be skipped and this would stay false.
  bool ran = false;
  web.while_running = [this, &ran] {
    auto main = web.window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(web.reopen);
    main->hide();
    web.reopen();
    EXPECT_TRUE(main->visible());
    EXPECT_EQ(main->focused(), 1);
    ran = true;
  };
  ASSERT_EQ(run(), 0) << err.str();
  EXPECT_TRUE(ran);
}

TEST_F(ProgramTest, ContentWindowsGetTheirOwnBridgeScriptAndFit) {
  // At scale 1.5 this work area is 1366 x 728 logical pixels: 1200 fits across, but a height of
  // 800 does not, so the window comes down to 644.32.
  web.monitor = platform::MonitorInfo{2049, 1092, 1.5};
  Program app(*Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"}),
               {web, folders, desktop, save_dialog, clipboard, secrets, notifier}, diagnostics);
  // The label is "content-" and the key's bytes in hex: 64 6f 63 2e 37 spells doc.7.
  auto created = app.create_window("content-646f632e37", std::string("https://plimo.example/app#/doc/7"),
                                   "Plimo", 1200);
  ASSERT_TRUE(created.window);
  auto window = web.window("content-646f632e37");
  const auto& script = window->spec().init_script;
  EXPECT_NE(script.find(R"({"id":"content-646f632e37","role":"content"})"), std::string::npos);
  EXPECT_NE(script.find(R"(var HOME = "https://plimo.example/app#/doc/7";)"), std::string::npos);
  // The script of a content window must not mention this method.
  EXPECT_EQ(script.find("files.download"), std::string::npos);
  ASSERT_TRUE(window->resized_to());
  EXPECT_NEAR(window->resized_to()->width, 1200, 1e-9);
  EXPECT_NEAR(window->resized_to()->height, 644.32, 1e-9);
  EXPECT_EQ(window->centred(), 1);
}

}  // namespace
}  // namespace plimo
