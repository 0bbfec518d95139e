// The one table of a window's keys: what each shortcut does, with the modifiers keyboards really
// send (Shift for "+", Caps Lock and Num Lock on), and the keys it must leave to the page.
#include "platform/linux/window_keys.hpp"

#include <gtest/gtest.h>

namespace plimo::linux_backend {
namespace {

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kCaps = GDK_LOCK_MASK;
constexpr auto kNumLock = GDK_MOD2_MASK;

TEST(WindowKeys, EachShortcutAndWhatItLeavesToThePage) {
  struct Case {
    const char* what;
    guint keyval;
    int state;
    WindowKey expected;
  };
  const Case cases[] = {
      {"F5", GDK_KEY_F5, 0, WindowKey::Reload},
      {"Ctrl+R", GDK_KEY_r, kCtrl, WindowKey::Reload},
      {"Ctrl+R with Caps Lock", GDK_KEY_R, kCtrl | kCaps, WindowKey::Reload},
      {"Ctrl++ as typed with Shift", GDK_KEY_plus, kCtrl | kShift, WindowKey::ZoomIn},
      {"Ctrl+=", GDK_KEY_equal, kCtrl, WindowKey::ZoomIn},
      {"Ctrl+keypad + with Num Lock", GDK_KEY_KP_Add, kCtrl | kNumLock, WindowKey::ZoomIn},
      {"Ctrl+-", GDK_KEY_minus, kCtrl, WindowKey::ZoomOut},
      {"Ctrl+keypad -", GDK_KEY_KP_Subtract, kCtrl, WindowKey::ZoomOut},
      {"Ctrl+0", GDK_KEY_0, kCtrl, WindowKey::ZoomReset},
      {"Ctrl+keypad 0", GDK_KEY_KP_0, kCtrl | kNumLock, WindowKey::ZoomReset},
      {"Ctrl+F", GDK_KEY_f, kCtrl, WindowKey::Find},
      {"Ctrl+P", GDK_KEY_p, kCtrl, WindowKey::Print},
      {"F12", GDK_KEY_F12, 0, WindowKey::Inspect},
      {"Ctrl+Shift+I", GDK_KEY_I, kCtrl | kShift, WindowKey::Inspect},
      // The page's own.
      {"plain F", GDK_KEY_f, 0, WindowKey::None},
      {"plain 0", GDK_KEY_0, 0, WindowKey::None},
      {"Ctrl+I", GDK_KEY_i, kCtrl, WindowKey::None},
      {"Ctrl+Shift+F", GDK_KEY_F, kCtrl | kShift, WindowKey::None},
      {"Ctrl+Shift+P", GDK_KEY_P, kCtrl | kShift, WindowKey::None},
      {"Ctrl+Alt+0", GDK_KEY_0, kCtrl | GDK_MOD1_MASK, WindowKey::None},
      {"Shift+F5", GDK_KEY_F5, kShift, WindowKey::None},
      {"Escape", GDK_KEY_Escape, 0, WindowKey::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_key(c.keyval, static_cast<GdkModifierType>(c.state)), c.expected) << c.what;
}

}  // namespace
}  // namespace plimo::linux_backend
