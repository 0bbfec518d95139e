// The tray on its message window, driven with the messages Windows sends: the icon's callback
// events, menu commands and Explorer's restart; what the shell is told is recorded.
#include "platform/windows/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "config/app_config.hpp"
#include "platform/windows/notifier.hpp"
#include "platform/windows/notify_icon_image.hpp"
#include "platform/windows/recording_shell.hpp"
#include "support/done.hpp"
#include "support/eventually.hpp"

namespace plimo::windows_backend {
namespace {

using plimo::testing::eventually;
using testing::RecordingShell;
using testing::send_icon_event;

// What the tray's callbacks heard, written on the window's thread and read on the test's.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> items;
  int left_clicks = 0;

  std::vector<std::string> menu_items() {
    std::lock_guard lock(mutex);
    return items;
  }
  int clicks() {
    std::lock_guard lock(mutex);
    return left_clicks;
  }
};

platform::TraySpec program_tray(Heard& heard) {
  platform::TraySpec spec;
  spec.tooltip = "Plimo";
  spec.menu = {{"show", "打开 Plimo"}, {"quit", "退出"}};
  spec.on_menu_item = [&heard](const std::string& id) {
    std::lock_guard lock(heard.mutex);
    heard.items.push_back(id);
  };
  spec.on_left_click = [&heard] {
    std::lock_guard lock(heard.mutex);
    ++heard.left_clicks;
  };
  return spec;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(window.handle(), nullptr) << window.error(); }

  Tray::Built make_tray() { return Tray::create(program_tray(heard), icon); }

  static UINT taskbar_created() { return RegisterWindowMessageW(L"TaskbarCreated"); }

  std::unique_ptr<MessageWindow> owned_window = testing::message_window();
  MessageWindow& window = *owned_window;
  RecordingShell shell;
  NotifyIcon icon{window, shell, nullptr, L""};
  Heard heard;
};

TEST_F(TrayTest, PutsUpTheIconWithTheTooltipAndAsksForVersion4Events) {
  Tray::Built tray = make_tray();
  ASSERT_TRUE(tray.tray);
  EXPECT_EQ(tray.outcome.error, "");
  EXPECT_TRUE(tray.outcome.shown);

  const std::vector<testing::ShellCall> calls = shell.calls();
  ASSERT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
  const NOTIFYICONDATAW& added = calls[0].data;
  EXPECT_EQ(added.cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(added.hWnd, window.handle());
  EXPECT_EQ(added.uID, NotifyIcon::kIconId);
  EXPECT_EQ(added.uFlags & (NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP), UINT(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP));
  EXPECT_EQ(added.uCallbackMessage, NotifyIcon::kCallbackMessage);
  EXPECT_EQ(std::wstring(added.szTip), L"Plimo");
  EXPECT_EQ(calls[1].data.uVersion, UINT(NOTIFYICON_VERSION_4));
  EXPECT_EQ(calls[1].data.uID, NotifyIcon::kIconId);
}

TEST_F(TrayTest, OnlyASingleLeftClickOrItsKeyboardFormShowsTheMainWindow) {
  Tray::Built tray = make_tray();
  const struct {
    UINT code;
    UINT icon_id;
    int clicks;
  } cases[] = {
      {NIN_SELECT, NotifyIcon::kIconId, 1},     {NIN_KEYSELECT, NotifyIcon::kIconId, 1},
      {WM_LBUTTONUP, NotifyIcon::kIconId, 0},   {WM_LBUTTONDOWN, NotifyIcon::kIconId, 0},
      {WM_LBUTTONDBLCLK, NotifyIcon::kIconId, 0}, {WM_RBUTTONUP, NotifyIcon::kIconId, 0},
      {WM_MOUSEMOVE, NotifyIcon::kIconId, 0},   {NIN_BALLOONUSERCLICK, NotifyIcon::kIconId, 0},
      {NIN_SELECT, NotifyIcon::kIconId + 1, 0},  // another icon of the same window
  };
  for (const auto& c : cases) {
    const int before = heard.clicks();
    send_icon_event(window.handle(), c.code, 10, 20, c.icon_id);
    EXPECT_EQ(heard.clicks() - before, c.clicks) << "event 0x" << std::hex << c.code << " icon " << c.icon_id;
  }
  EXPECT_TRUE(heard.menu_items().empty());
}

TEST_F(TrayTest, MenuCommandsReachTheCallbackByItemIdentifier) {
  Tray::Built tray = make_tray();
  const struct {
    WPARAM wparam;
    LPARAM lparam;
  } commands[] = {
      {MAKEWPARAM(Tray::kFirstCommand + 1, 0), 0},  // "quit"
      {MAKEWPARAM(Tray::kFirstCommand, 0), 0},      // "show"
      {MAKEWPARAM(Tray::kFirstCommand + 2, 0), 0},  // past the last item
      {MAKEWPARAM(Tray::kFirstCommand - 1, 0), 0},
      {MAKEWPARAM(Tray::kFirstCommand, 1), 0},      // an accelerator, not the menu
      {MAKEWPARAM(Tray::kFirstCommand, BN_CLICKED), reinterpret_cast<LPARAM>(window.handle())},  // a control
  };
  for (const auto& c : commands) SendMessageW(window.handle(), WM_COMMAND, c.wparam, c.lparam);
  EXPECT_EQ(heard.menu_items(), (std::vector<std::string>{"quit", "show"}));
  EXPECT_EQ(heard.clicks(), 0);
}

TEST_F(TrayTest, ExplorerRestartPutsTheIconUpAgain) {
  Tray::Built tray = make_tray();
  shell.clear();
  SendMessageW(window.handle(), taskbar_created(), 0, 0);
  const std::vector<testing::ShellCall> calls = shell.calls();
  ASSERT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
  EXPECT_EQ(std::wstring(calls[0].data.szTip), L"Plimo");
  EXPECT_EQ(calls[0].data.uCallbackMessage, NotifyIcon::kCallbackMessage);

  // The restart is announced by broadcast, which reaches top-level windows only.
  std::pair<HWND, bool> sought{window.handle(), false};
  EnumWindows(
      [](HWND each, LPARAM found) -> BOOL {
        auto* target = reinterpret_cast<std::pair<HWND, bool>*>(found);
        if (each == target->first) target->second = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&sought));
  EXPECT_TRUE(sought.second);
}

TEST_F(TrayTest, WithoutExplorerTheTrayIsMadeAndShowsOnceExplorerStarts) {
  shell.refuse(NIM_ADD, true);
  Tray::Built tray = make_tray();
  ASSERT_TRUE(tray.tray);
  EXPECT_EQ(tray.outcome.error, "");
  EXPECT_FALSE(tray.outcome.shown);
  EXPECT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD}));  // no version for an icon not there

  shell.refuse(NIM_ADD, false);
  shell.clear();
  SendMessageW(window.handle(), taskbar_created(), 0, 0);
  EXPECT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
  shell.clear();
  EXPECT_TRUE(icon.put_up());
  EXPECT_TRUE(shell.messages().empty()) << "an icon that is up is not added twice";
}

TEST_F(TrayTest, NothingIsHeardAfterTheTrayGoesAndTheIconIsTakenDownWithItsOwner) {
  {
    Tray::Built tray = make_tray();
  }
  send_icon_event(window.handle(), NIN_SELECT);
  SendMessageW(window.handle(), WM_COMMAND, MAKEWPARAM(Tray::kFirstCommand, 0), 0);
  EXPECT_EQ(heard.clicks(), 0);
  EXPECT_TRUE(heard.menu_items().empty());

  auto own_shell = std::make_unique<RecordingShell>();
  {
    NotifyIcon own(window, *own_shell, nullptr, L"Plimo");
    own.put_up();
  }
  const std::vector<testing::ShellCall> calls = own_shell->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().message, DWORD(NIM_DELETE));
  EXPECT_EQ(calls.back().data.uID, NotifyIcon::kIconId);
  EXPECT_EQ(calls.back().data.hWnd, window.handle());
}

// The menu Windows would open on a right click: a real popup menu on the window's thread,
// chosen from with the keyboard.
TEST_F(TrayTest, RightClickOpensThePopupMenuWhoseChoiceReachesTheCallback) {
  platform::TraySpec spec = program_tray(heard);
  spec.menu.push_back({"help", "工具 & 帮助"});
  Tray::Built tray = Tray::create(std::move(spec), icon);

  // Posted: the menu keeps the window's thread in its own loop until it closes.
  PostMessageW(window.handle(), NotifyIcon::kCallbackMessage, MAKEWPARAM(50, 50),
               MAKELPARAM(WM_CONTEXTMENU, NotifyIcon::kIconId));
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] {
    popup = FindWindowW(L"#32768", nullptr);
    DWORD process = 0;
    if (popup != nullptr) GetWindowThreadProcessId(popup, &process);
    return process == GetCurrentProcessId() && IsWindowVisible(popup);
  }));
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  std::vector<std::wstring> texts;
  for (int i = 0; i < 3; ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    texts.push_back(text);
    EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED), 0u);
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"打开 Plimo", L"退出", L"工具 && 帮助"}));
  // Work handed to the window's thread still runs while the menu holds it in the menu's loop.
  bool ran = false;
  EXPECT_TRUE(window.call([&ran] { ran = true; }));
  EXPECT_TRUE(ran);

  for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(popup, WM_KEYDOWN, key, 0);
  ASSERT_TRUE(eventually([&] { return !heard.menu_items().empty(); }));
  EXPECT_EQ(heard.menu_items(), (std::vector<std::string>{"quit"}));
}

// Against the shell Wine runs (explorer's notification area), not the recording seam.
TEST(SystemNotifyIconShell, TheShellTakesTheIconAndItsBalloonAndForgetsTheIconWhenItGoes) {
  std::unique_ptr<MessageWindow> owned_window = testing::message_window();
  MessageWindow& window = *owned_window;
  ASSERT_NE(window.handle(), nullptr) << window.error();
  SystemNotifyIconShell shell;
  // The shell's window comes with the session's desktop, started by the first window made. Wine's
  // explorer makes none on the null display driver the headless suite runs on: this case needs a
  // display (scripts/windows-tray-demo.sh runs it on Xvfb).
  if (!eventually([&] { return shell.area_present(); }, std::chrono::seconds(10)))
    GTEST_SKIP() << "no notification area in this session (Wine without a display)";
  IconImage image(config::window_icon_rgba(), 32);
  ASSERT_NE(image.handle(), nullptr);

  NOTIFYICONDATAW same_icon{};
  same_icon.cbSize = sizeof same_icon;
  same_icon.hWnd = window.handle();
  same_icon.uID = NotifyIcon::kIconId;
  same_icon.uFlags = NIF_TIP;
  {
    NotifyIcon icon(window, shell, image.handle(), L"Plimo");
    EXPECT_TRUE(icon.put_up());
    EXPECT_TRUE(plimo::testing::done(icon.show_balloon(L"Plimo 新消息", L"正文", BalloonNotifier::balloon_flags(false, true))));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &same_icon)) << "the shell knows the icon";
  }
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &same_icon)) << "the icon was taken down";
}

}  // namespace
}  // namespace plimo::windows_backend
