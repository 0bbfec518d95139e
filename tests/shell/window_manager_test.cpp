/*
 * Tests the window calls a page can make (open, close and reset) and the tray, on a program that
 * has been set up with fakes. Requests go through the rig as bridge messages from a chosen window
 * and address, and the replies are compared as whole JSON values where possible. The effects are
 * then read from the fake host's windows. Content windows are found by label, which is "content-"
 * and the key's bytes in hex, so key a is content-61.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

#include "bridge/contract.hpp"
#include "shell/window_manager.hpp"
#include "support/done.hpp"
#include "support/program_rig.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::FakeKnownFolders;
using testing::FakeWebViewHost;
using testing::FakeWindow;

constexpr const char* kApp = "https://plimo.example/app";

// Sets the program up before each test, so the main window and the tray exist from the first line.
// The constructor uses EXPECT because ASSERT returns from the function, which a constructor does
// not allow.
class WindowManagerTest : public ::testing::Test {
 protected:
  WindowManagerTest() { EXPECT_TRUE(testing::done(app.set_up())); }

  // The label and address say which window the message comes from. By default that is the main
  // window on the home page; tests of calls from a content window pass both.
  Json call(const std::string& method, Json args, const std::string& label = "main",
            const std::string& url = kApp) {
    return rig.call(method, std::move(args), label, url);
  }
  // Builds the full refusal, so a comparison also catches extra or missing fields. The id is 1
  // here and in ok, matching the replies that call returns.
  static Json bad(const char* message) {
    return {{"kind", "reply"}, {"id", 1}, {"ok", false}, {"error", {{"code", "BAD_INPUT"}, {"message", message}}}};
  }
  static Json ok(Json value) { return {{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", std::move(value)}}; }

  // Must be declared before web and app, which are references into it.
  testing::ProgramRig rig{"wm"};
  FakeWebViewHost& web = rig.web;
  Program& app = rig.program;
};

// Where two arguments are wrong, the reply shows which check comes first. Both key and route must
// be strings before the content of either is looked at, so {"key": "a b"} alone is refused for its
// missing route. With a route of "#" added, the key is refused. Route and title come next, and
// width last.
TEST_F(WindowManagerTest, OpenArgumentChecksInOrder) {
  const std::string key256(256, 'k');
  // The "#/" adds two characters to the 2047, giving 2049, one over the limit; the accepted case
  // below cuts it back to 2048.
  const std::string route2049 = "#/" + std::string(2047, 'r');
  const std::string title200(200, 'x');
  std::string title200cjk;
  // 200 characters but 600 bytes in UTF-8. It is accepted, so the title limit counts characters
  // and not bytes.
  for (int i = 0; i < 200; ++i) title200cjk += "文";
  struct Case {
    Json args;
    Json reply;  // null: accepted
  } cases[] = {
      {Json::object(), bad("key")},
      {{{"key", "a b"}}, bad("route")},
      {{{"key", 7}, {"route", "#/"}}, bad("key")},
      {{{"key", "a"}, {"route", 7}}, bad("route")},
      {{{"key", ""}, {"route", "#/"}}, bad("key")},
      {{{"key", key256 + "k"}, {"route", "#/"}}, bad("key")},
      {{{"key", "a/b"}, {"route", "#/"}}, bad("key")},
      {{{"key", "a b"}, {"route", "#"}}, bad("key")},
      {{{"key", "a"}, {"route", "#"}}, bad("route/title")},
      {{{"key", "a"}, {"route", "/doc"}}, bad("route/title")},
      {{{"key", "a"}, {"route", "doc"}}, bad("route/title")},
      {{{"key", "a"}, {"route", route2049}}, bad("route/title")},
      {{{"key", "a"}, {"route", "#/a\tb"}}, bad("route/title")},
      {{{"key", "a"}, {"route", "#/a\nb"}}, bad("route/title")},
      {{{"key", "a"}, {"route", "#/a\u0085b"}}, bad("route/title")},
      {{{"key", "a"}, {"route", "#/"}, {"title", title200 + "x"}}, bad("route/title")},
      {{{"key", "a"}, {"route", "#/"}, {"width", 759}}, bad("width")},
      {{{"key", "a"}, {"route", "#/"}, {"width", 1601}}, bad("width")},
      {{{"key", "a"}, {"route", "#/"}, {"width", "1200"}}, bad("width")},
      {{{"key", "a"}, {"route", "#/"}, {"width", nullptr}}, bad("width")},
      {{{"key", "a"}, {"route", "#/"}, {"title", title200 + "x"}, {"width", 1}}, bad("route/title")},
      {{{"key", key256}, {"route", "#/"}}, nullptr},
      {{{"key", "Az09-.:_"}, {"route", route2049.substr(0, 2048)}}, nullptr},
      {{{"key", "t1"}, {"route", "#/"}, {"title", title200}}, nullptr},
      {{{"key", "t2"}, {"route", "#/"}, {"title", title200cjk}}, nullptr},
      {{{"key", "w1"}, {"route", "#/"}, {"width", 760}}, nullptr},
      {{{"key", "w2"}, {"route", "#/"}, {"width", 1600.0}}, nullptr},
      {{{"key", "n"}, {"route", "#/"}, {"title", 5}}, nullptr},
  };
  // The accepted cases each use a key of their own, as a repeated key would bring the open window
  // forward and skip the creation under test.
  for (const auto& c : cases) {
    Json reply = call("window.open", c.args);
    if (c.reply.is_null())
      EXPECT_EQ(reply["ok"], true) << c.args.dump().substr(0, 80) << " " << reply.dump().substr(0, 200);
    else
      EXPECT_EQ(reply, c.reply) << c.args.dump().substr(0, 80);
  }
  // Key n is 6e in hex. A title that is not a string is no error: the window gets the default
  // title. A width of the wrong type, by contrast, is refused.
  auto numeric_title = web.window("content-6e");
  ASSERT_TRUE(numeric_title);
  EXPECT_EQ(numeric_title->spec().title, "Plimo");
  EXPECT_EQ(web.window("content-7731")->spec().inner_size.width, 760);
}

TEST_F(WindowManagerTest, OpenOrFocusOneWindowPerKey) {
  // The bytes of doc.7 are 64 6f 63 2e 37, which gives the id in the reply.
  Json first = call("window.open", {{"key", "doc.7"}, {"route", "#/doc/7"}, {"title", "文档"}, {"width", 900}});
  EXPECT_EQ(first, ok({{"id", "content-646f632e37"}}));
  auto window = web.window("content-646f632e37");
  ASSERT_TRUE(window);
  EXPECT_EQ(std::get<std::string>(window->spec().location), "https://plimo.example/app#/doc/7");
  EXPECT_EQ(window->spec().title, "文档");
  EXPECT_EQ(window->spec().inner_size.width, 900);
  EXPECT_NE(window->spec().init_script.find(R"("role":"content")"), std::string::npos);

  // Again, with other route, title and width, from a content window: the same window, untouched.
  Json again = call("window.open", {{"key", "doc.7"}, {"route", "#/other"}, {"title", "x"}, {"width", 1600}},
                    "content-646f632e37", std::string(kApp) + "#/doc/7");
  EXPECT_EQ(again, first);
  EXPECT_EQ(web.window("content-646f632e37"), window);
  EXPECT_EQ(window->focused(), 1);
  EXPECT_TRUE(window->navigations().empty());

  // The window is already open, so bringing it forward is all this call has to do, and a failure
  // there becomes the reply.
  window->fail_focus = true;
  Json unfocused = call("window.open", {{"key", "doc.7"}, {"route", "#/"}});
  EXPECT_EQ(unfocused["error"]["code"], "FAILED");

  web.create_error = "no more windows";
  Json failed = call("window.open", {{"key", "other"}, {"route", "#/a b"}});
  EXPECT_EQ(failed["error"], (Json{{"code", "FAILED"}, {"message", "no more windows"}}));

  // A closed window's key opens a fresh window.
  web.create_error.clear();
  // create_error had to be cleared first, since the key now needs a new window. The reply equals
  // the first one because the id depends on the key alone; only the window object differs.
  window->request_close();
  EXPECT_FALSE(web.window("content-646f632e37"));
  EXPECT_EQ(call("window.open", {{"key", "doc.7"}, {"route", "#/doc/8"}}), first);
  EXPECT_NE(web.window("content-646f632e37"), window);
}

// The limit counts the content windows open now: the main window is not one, a window already
// open by its key is still brought forward, and a closed one frees its place.
TEST_F(WindowManagerTest, ContentWindowsAreLimited) {
  // Turns a number into a key of its own, so each new number asks for a further window.
  const auto open = [&](int key) {
    return call("window.open", {{"key", "w" + std::to_string(key)}, {"route", "#/"}});
  };
  for (std::size_t i = 0; i < contract::kMaxContentWindows; ++i) ASSERT_EQ(open(static_cast<int>(i))["ok"], true) << i;
  const auto limit = static_cast<int>(contract::kMaxContentWindows);
  EXPECT_EQ(open(limit)["error"], (Json{{"code", "FAILED"}, {"message", "too many"}}));
  // A refused open must not leave a window behind; the count after it allows for the main window
  // with its + 1.
  EXPECT_FALSE(web.window(content_window_label("w" + std::to_string(limit))));
  EXPECT_EQ(web.windows().size(), contract::kMaxContentWindows + 1);

  // Works at the full limit because w3 is already open. Closing it then makes room for exactly one
  // new key, and the next one is refused again.
  EXPECT_EQ(open(3), ok({{"id", content_window_label("w3")}}));
  web.window(content_window_label("w3"))->request_close();
  EXPECT_EQ(open(limit), ok({{"id", content_window_label("w" + std::to_string(limit))}}));
  EXPECT_EQ(open(limit + 1)["error"]["message"], "too many");
}

// The space becomes %20 and 文 its three UTF-8 bytes, %E6%96%87, while the slash stays as it is.
TEST_F(WindowManagerTest, RouteIsPercentEncodedIntoTheFragment) {
  call("window.open", {{"key", "r"}, {"route", "#/a b/文"}});
  EXPECT_EQ(std::get<std::string>(web.window("content-72")->spec().location),
            "https://plimo.example/app#/a%20b/%E6%96%87");
}

TEST_F(WindowManagerTest, CloseAndReset) {
  auto main = web.window("main");
  // Puts main on the web application, which the session event further down needs in order to be
  // delivered.
  main->set_url(std::string(kApp));
  EXPECT_EQ(call("window.close", nullptr), bad("main window"));
  EXPECT_TRUE(web.window("main"));

  call("window.open", {{"key", "a"}, {"route", "#/"}});
  call("window.open", {{"key", "b"}, {"route", "#/"}});
  EXPECT_EQ(call("window.close", nullptr, "content-61", std::string(kApp) + "#/"), ok(nullptr));
  EXPECT_FALSE(web.window("content-61"));
  // A window that is already gone answers null.
  web.window("content-62")->set_url(std::string(kApp) + "#/");
  EXPECT_EQ(call("window.close", nullptr, "content-62", std::string(kApp)), ok(nullptr));
  // The same call twice: the first closes the window, the second finds none under that label and
  // still succeeds.
  EXPECT_EQ(call("window.close", nullptr, "content-62", std::string(kApp)), ok(nullptr));

  // Reset from the main window: content windows close, no event.
  call("window.open", {{"key", "c"}, {"route", "#/"}});
  // The caller is main itself, so it needs no notice; the count of 1 is the main window.
  EXPECT_EQ(call("window.reset", nullptr), ok(nullptr));
  EXPECT_EQ(web.windows().size(), 1u);
  EXPECT_TRUE(main->delivered().empty());

  // Reset from a content window: all content windows close, itself too, and main is told.
  call("window.open", {{"key", "d"}, {"route", "#/"}});
  call("window.open", {{"key", "e"}, {"route", "#/"}});
  // The caller, key d, is among the windows being closed and still has to get its reply.
  EXPECT_EQ(call("window.reset", nullptr, "content-64", std::string(kApp) + "#/"), ok(nullptr));
  EXPECT_EQ(web.windows().size(), 1u);
  ASSERT_EQ(main->delivered().size(), 1u);
  EXPECT_NE(main->delivered()[0].find(R"({"data":{},"kind":"event","type":"window.sessionChanged"})"),
            std::string::npos);

  // Not delivered while main is not on the web application, and never queued.
  main->set_url("plimo-app://localhost/index.html");
  call("window.open", {{"key", "f"}, {"route", "#/"}});
  call("window.reset", nullptr, "content-66", std::string(kApp));
  main->set_url(std::string(kApp));
  // This would release a queued event, so a count still at 1 shows that the one from the last
  // reset was dropped and not saved up.
  app.bridge.mark_ready("main");
  EXPECT_EQ(main->delivered().size(), 1u);
}

TEST_F(WindowManagerTest, TrayBringsTheMainWindowBackAndQuits) {
  ASSERT_TRUE(web.tray);
  EXPECT_EQ(web.tray->tooltip, "Plimo");
  ASSERT_EQ(web.tray->menu.size(), 2u);
  EXPECT_EQ(web.tray->menu[0].id, "show");
  EXPECT_EQ(web.tray->menu[0].text, "打开 Plimo");
  EXPECT_EQ(web.tray->menu[1].id, "quit");
  EXPECT_EQ(web.tray->menu[1].text, "退出");

  auto main = web.window("main");
  // Closing only hides the window here, which leaves something for the tray to bring back.
  main->request_close();
  EXPECT_FALSE(main->visible());
  web.tray->on_left_click();
  EXPECT_TRUE(main->visible());
  EXPECT_EQ(main->focused(), 1);
  // Hidden again so that the menu entry is tested apart from the left click.
  main->hide();
  web.tray->on_menu_item("show");
  EXPECT_TRUE(main->visible());
  // Neither closing nor showing the window may end the program; only the quit entry sets the
  // status.
  EXPECT_FALSE(web.exit_status);
  web.tray->on_menu_item("quit");
  EXPECT_EQ(web.exit_status, 0);
}

}  // namespace
}  // namespace plimo
