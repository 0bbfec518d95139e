// The balloon notifier: what the shell is told for each notification, the click coming back as
// NIN_BALLOONUSERCLICK, the permission answer and the user's switches in the registry.
#include "platform/windows/notifier.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/file_io.hpp"
#include "config/app_config.hpp"
#include "platform/windows/notify_icon_image.hpp"
#include "platform/windows/recording_shell.hpp"
#include "support/done.hpp"
#include "support/temp_dir.hpp"

namespace plimo::windows_backend {
namespace {

using platform::NotificationPermission;
using testing::RecordingShell;
using testing::send_icon_event;

// Stands in for the user's switches: it answers with whatever the test put in off, and keeps the
// identifier it was asked about. Each question overwrites asked_for, so a test sees the last one
// only.
class SwitchedSettings : public NotificationSettings {
 public:
  bool switched_off(const std::wstring& app_identifier) override {
    asked_for = app_identifier;
    return off;
  }
  std::atomic<bool> off = false;
  std::wstring asked_for;
};

// The count is in units, not in UTF-16 code units: a surrogate pair repeated twice gives four.
std::wstring repeat(const std::wstring& unit, std::size_t times) {
  std::wstring out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The first call, with no buffer, returns the size in bytes, and the second fills a string of that
// size. The length is passed explicitly, so no terminator is counted. For an empty text the call
// returns 0 and the result is empty.
std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The order of the members matters: the icon is built from the window, the shell and the image,
// and the notifier from the icon, the settings and the diagnostics. Each must stand above what
// uses it, so that it is built earlier and destroyed later.
class NotifierTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so no test sends messages to a null
  // window.
  void SetUp() override { ASSERT_NE(window.handle(), nullptr) << window.error(); }

  // The balloon requests (NIF_INFO modifications) the shell was sent.
  std::vector<NOTIFYICONDATAW> balloons() const {
    std::vector<NOTIFYICONDATAW> out;
    // Other modifications of the icon are passed over. The order of the calls is kept, so the n-th
    // entry belongs to the n-th balloon the notifier asked for.
    for (const testing::ShellCall& call : shell.calls())
      if (call.message == NIM_MODIFY && (call.data.uFlags & NIF_INFO) != 0) out.push_back(call.data);
    return out;
  }

  std::unique_ptr<MessageWindow> owned_window = testing::message_window();
  MessageWindow& window = *owned_window;
  RecordingShell shell;
  IconImage image{config::window_icon_rgba(), 32};
  NotifyIcon icon{window, shell, image.handle(), L"Plimo"};
  SwitchedSettings settings;
  Diagnostics diagnostics;
  std::vector<platform::NotifierIdentity> registered;
  // What the registrar answers. It is read at each call, so a test can change it between two
  // registrations; left as built, it counts as success.
  IdentityRegistration registration;
  BalloonNotifier notifier{icon, settings, diagnostics, [this](const platform::NotifierIdentity& identity) {
                             registered.push_back(identity);
                             return registration;
                           }};
};

TEST_F(NotifierTest, ABalloonCarriesTitleBodyAndSoundChoiceFromTheIconPutUpFirst) {
  // Without this, the comparison of hBalloonIcon below could pass with null on both sides.
  ASSERT_NE(image.handle(), nullptr);
  const struct {
    std::string body;
    bool sound;
    std::wstring shown_body;
    bool silent;
  } cases[] = {
      {"正文 <b>&amp;</b>", false, L"正文 <b>&amp;</b>", true},
      {"有声", true, L"有声", false},
      // An empty text would take the balloon down: the second line stays, blank.
      {"", false, L" ", true},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(plimo::testing::done(notifier.show({"tag", "标题 \"引号\" & 'x'", c.body, c.sound}, [] {})));
  }
  // Guards the two indexed reads below. The shell must know the icon before its version can be
  // set, so the addition comes first.
  ASSERT_GE(shell.calls().size(), 3u);
  EXPECT_EQ(shell.calls()[0].message, DWORD(NIM_ADD));
  EXPECT_EQ(shell.calls()[1].message, DWORD(NIM_SETVERSION));

  const std::vector<NOTIFYICONDATAW> shown = balloons();
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].uID, NotifyIcon::kIconId);
    EXPECT_EQ(shown[i].hWnd, window.handle());
    EXPECT_EQ(std::wstring(shown[i].szInfoTitle), L"标题 \"引号\" & 'x'");
    EXPECT_EQ(std::wstring(shown[i].szInfo), cases[i].shown_body);
    EXPECT_EQ((shown[i].dwInfoFlags & NIIF_NOSOUND) != 0, cases[i].silent);
    // The sound flag shares this field with the icon's kind, hence the mask: a silent balloon
    // holds NIIF_USER (0x4) and NIIF_NOSOUND (0x10), and only 0x4 is left to compare. NIIF_USER is
    // what makes the shell take the picture from hBalloonIcon.
    EXPECT_EQ(shown[i].dwInfoFlags & NIIF_ICON_MASK, DWORD(NIIF_USER));
    EXPECT_EQ(shown[i].hBalloonIcon, image.handle());
  }
}

// The shell's fields hold 64 and 256 UTF-16 code units with the terminator, which leaves 63 for
// the title and 255 for the body. A title of 61 letters and a pair fills exactly 63 and stays
// whole; 62 letters and a pair would need 64.
TEST_F(NotifierTest, LongTextsAreCutToTheShellsFieldsWithoutSplittingACharacter) {
  const std::wstring emoji = L"\U0001F600";  // two UTF-16 code units
  const struct {
    std::wstring title;
    std::wstring body;
    std::wstring shown_title;
    std::wstring shown_body;
  } cases[] = {
      {repeat(L"标", 200), repeat(L"文", 1000), repeat(L"标", 63), repeat(L"文", 255)},
      // The pair would straddle the last place: it is left out whole.
      {repeat(L"a", 62) + emoji, repeat(L"b", 254) + emoji, repeat(L"a", 62), repeat(L"b", 254)},
      {repeat(L"a", 61) + emoji, repeat(L"b", 253) + emoji, repeat(L"a", 61) + emoji, repeat(L"b", 253) + emoji},
  };
  // The texts go in as UTF-8, but the limit counts UTF-16 code units: 63 of the Chinese characters
  // are 189 bytes and still fit.
  for (const auto& c : cases) EXPECT_TRUE(plimo::testing::done(notifier.show({"tag", utf8(c.title), utf8(c.body), false}, [] {})));
  const std::vector<NOTIFYICONDATAW> shown = balloons();
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::wstring(shown[i].szInfoTitle), cases[i].shown_title);
    EXPECT_EQ(std::wstring(shown[i].szInfo), cases[i].shown_body);
  }
}

TEST_F(NotifierTest, ATextHoldingAZeroCharacterIsRefusedAndNothingIsShown) {
  // The explicit lengths keep the zero inside the string; built from the literal alone, it would
  // end before it.
  EXPECT_FALSE(notifier.show({"tag", std::string("a\0b", 3), "", false}, [] {}).ok());
  EXPECT_FALSE(notifier.show({"tag", "title", std::string("x\0", 2), false}, [] {}).ok());
  // Not even the icon was added: the texts are checked before the shell is told anything.
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(NotifierTest, AClickReachesTheCallbackOfTheBalloonShownLast) {
  std::atomic<int> first = 0;
  std::atomic<int> second = 0;
  send_icon_event(window.handle(), NIN_BALLOONUSERCLICK);  // before any balloon: nothing to do

  ASSERT_TRUE(plimo::testing::done(notifier.show({"a", "first", "", false}, [&] { ++first; })));
  send_icon_event(window.handle(), NIN_BALLOONUSERCLICK);
  EXPECT_EQ(first, 1);

  // Another tag still takes the first balloon's place: the icon has one balloon at a time.
  ASSERT_TRUE(plimo::testing::done(notifier.show({"b", "second", "", false}, [&] { ++second; })));
  // None of these is a click on the balloon, and none may drop the callback either: the click
  // after the loop must still reach the second one.
  for (UINT other : {UINT(NIN_BALLOONSHOW), UINT(NIN_BALLOONTIMEOUT), UINT(NIN_BALLOONHIDE), UINT(NIN_SELECT)})
    send_icon_event(window.handle(), other);
  EXPECT_EQ(second, 0);
  send_icon_event(window.handle(), NIN_BALLOONUSERCLICK);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  // A balloon the shell did not take leaves the click with the one still shown.
  shell.refuse(NIM_MODIFY, true);
  // Adding 100 makes a wrong call plain: had the refused balloon taken over the click, first would
  // be 101 and not 1.
  EXPECT_FALSE(notifier.show({"c", "third", "", false}, [&] { first += 100; }).ok());
  send_icon_event(window.handle(), NIN_BALLOONUSERCLICK);
  EXPECT_EQ(first, 1);
  // The same balloon's second click counts again, so a click does not use up its callback.
  EXPECT_EQ(second, 2);
}

TEST_F(NotifierTest, ShowFailsWhenTheIconCannotBePutUp) {
  shell.refuse(NIM_ADD, true);
  EXPECT_FALSE(notifier.show({"tag", "title", "", false}, [] {}).ok());
  EXPECT_TRUE(balloons().empty());
}

TEST_F(NotifierTest, AfterExplorerRestartedWithoutTheIconABalloonPutsItUpAgain) {
  ASSERT_TRUE(plimo::testing::done(notifier.show({"a", "first", "", false}, [] {})));
  shell.refuse(NIM_ADD, true);  // Explorer back, but not yet taking icons
  // Explorer announces a new taskbar with this message. SendMessageW returns only once the window
  // has handled it, so the attempt to add the icon again meets the refusal before the next line
  // lifts it.
  SendMessageW(window.handle(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  shell.refuse(NIM_ADD, false);
  shell.clear();
  ASSERT_TRUE(plimo::testing::done(notifier.show({"b", "second", "", false}, [] {})));
  const std::vector<DWORD> told = shell.messages();
  // A notifier that still believed its icon was up would send the modification alone.
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0], DWORD(NIM_ADD));
  EXPECT_EQ(told[1], DWORD(NIM_SETVERSION));
  EXPECT_EQ(told[2], DWORD(NIM_MODIFY));
}

TEST_F(NotifierTest, TheIdentityGoesToTheRegistrarWithTheDeclarationAsTheAnswerAndValuesAsLines) {
  plimo::testing::TempDir dir{"notifier-lines"};
  diagnostics.record_file(dir / "diag.txt");
  EXPECT_TRUE(plimo::testing::done(notifier.register_identity({"cn.plimo.test", "Plimo", "C:\\icons\\toast-icon.png"})));
  // The two kinds of failure part ways: the first text comes back as the call's error, while each
  // value with its code becomes a line in the diagnostics.
  registration = {"Access is denied. (0x80070005)", {{"DisplayName", 5}, {"IconUri", 1018}}};
  EXPECT_EQ(notifier.register_identity({"cn.plimo.test", "Plimo", std::nullopt}).error(), "Access is denied. (0x80070005)");
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0].app_identifier, "cn.plimo.test");
  EXPECT_EQ(registered[0].display_name, "Plimo");
  EXPECT_EQ(registered[0].icon_path, std::optional<std::string>("C:\\icons\\toast-icon.png"));
  EXPECT_EQ(registered[1].icon_path, std::nullopt);

  diagnostics.flush();
  const std::string lines = read_whole_file(dir / "diag.txt").value_or("");
  EXPECT_NE(lines.find("notify: 登记 AUMID DisplayName 失败 5\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("notify: 登记 AUMID IconUri 失败 1018\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("0x80070005"), std::string::npos) << "the declaration is the caller's line: " << lines;
}

// Without a registrar of the test's, the services' registration writes the identity's key.
TEST(NotifierRegistration, TheServicesRegistrationIsTheDefault) {
  constexpr const wchar_t* kKey = L"Software\\Classes\\AppUserModelId\\org.example.notifier-default";
  // A key left by an interrupted run would satisfy the check below without any registration.
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  std::unique_ptr<MessageWindow> window = testing::message_window();
  ASSERT_NE(window->handle(), nullptr) << window->error();
  RecordingShell shell;
  NotifyIcon icon{*window, shell, nullptr, L"Plimo"};
  RegistryNotificationSettings settings;
  Diagnostics diagnostics;
  BalloonNotifier notifier{icon, settings, diagnostics};

  EXPECT_TRUE(plimo::testing::done(notifier.register_identity({"org.example.notifier-default", "Plimo", std::nullopt})));
  wchar_t name[64] = {};
  // In bytes, not characters: 128 for the 64 places. The call writes the size it used back here.
  DWORD bytes = sizeof name;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"DisplayName", RRF_RT_REG_SZ, nullptr, name, &bytes), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"Plimo");
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

TEST_F(NotifierTest, PermissionFailsWithoutANotificationAreaAndFollowsTheUsersSwitch) {
  // The identifier given here is the one permission must ask the settings about, as the last check
  // shows.
  ASSERT_TRUE(plimo::testing::done(notifier.register_identity({"cn.plimo.test.permission", "Plimo", std::nullopt})));
  const struct {
    bool area;
    bool off;
    NotificationPermission state;
  } cases[] = {
      {true, false, NotificationPermission::Granted},
      {true, true, NotificationPermission::Denied},
      {false, false, NotificationPermission::Failed},
  };
  for (const auto& c : cases) {
    shell.set_area_present(c.area);
    settings.off = c.off;
    const platform::PermissionAnswer answer = notifier.permission();
    EXPECT_EQ(answer.state, c.state) << c.area << c.off;
    EXPECT_EQ(answer.error.empty(), c.state != NotificationPermission::Failed);
  }
  EXPECT_EQ(settings.asked_for, L"cn.plimo.test.permission");
}

// The user's switches where Windows keeps them, in this prefix's registry.
TEST(RegistryNotificationSettings, AnyOfTheSwitchesAtZeroTurnsNotificationsOff) {
  const std::wstring app = L"cn.plimo.test.switches";
  const std::wstring program_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\" + app;
  const struct {
    std::wstring key;
    const wchar_t* value;
    DWORD data;
    bool off;
  } cases[] = {
      {program_key, L"Enabled", 0, true},
      {program_key, L"Enabled", 1, false},
      {L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications", L"ToastEnabled", 0, true},
      {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", L"EnableBalloonTips", 0, true},
      {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", L"EnableBalloonTips", 1, false},
  };
  RegistryNotificationSettings settings;
  // The cases mean something only if no switch is off beforehand. Values that are absent count as
  // on.
  ASSERT_FALSE(settings.switched_off(app));
  for (const auto& c : cases) {
    // Creates the key too if it is not there yet.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, c.key.c_str(), c.value, REG_DWORD, &c.data, sizeof c.data), ERROR_SUCCESS);
    EXPECT_EQ(settings.switched_off(app), c.off) << utf8(c.key) << " " << utf8(c.value) << "=" << c.data;
    // Only the switch under the program's own key is tied to one identifier; the other two hold
    // for the user as a whole.
    if (c.key == program_key && c.off) {
      EXPECT_FALSE(settings.switched_off(app + L".other")) << "another program's switch";
    }
    // Each case must start without the one before: ToastEnabled left at 0 would turn the later
    // case of EnableBalloonTips at 1 off as well.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, c.key.c_str(), c.value);
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, program_key.c_str());
  // The same object answers differently as the values come and go, so it must read the registry at
  // each question and keep no earlier answer.
  EXPECT_FALSE(settings.switched_off(app));
}

}  // namespace
}  // namespace plimo::windows_backend
