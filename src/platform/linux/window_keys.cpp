/*
 * Maps a key press to a window action by its exact set of modifiers: none, Ctrl+Shift or Ctrl
 * alone.
 */
#include "platform/linux/window_keys.hpp"

#include <gtk/gtk.h>

namespace plimo::linux_backend {

WindowKey window_key(guint keyval, GdkModifierType state) {
  // Caps Lock and Num Lock are not part of a shortcut.
  const auto modifiers = state & gtk_accelerator_get_default_mod_mask();
  // Shift or Caps Lock makes the letter arrive as a capital, so the tables below list lower case
  // only.
  const guint key = gdk_keyval_to_lower(keyval);
  if (modifiers == 0) {
    if (key == GDK_KEY_F5) return WindowKey::Reload;
    if (key == GDK_KEY_F12) return WindowKey::Inspect;
    return WindowKey::None;
  }
  if (modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    if (key == GDK_KEY_i) return WindowKey::Inspect;
    // "+" needs Shift on most layouts, so it arrives with it.
    if (key == GDK_KEY_plus) return WindowKey::ZoomIn;
    return WindowKey::None;
  }
  // Compared whole, not bit by bit: Ctrl+Alt+R yields None.
  if (modifiers != GDK_CONTROL_MASK) return WindowKey::None;
  switch (key) {
    case GDK_KEY_r: return WindowKey::Reload;
    case GDK_KEY_plus:
    // The unshifted "+" key on layouts such as US.
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: return WindowKey::ZoomIn;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: return WindowKey::ZoomOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    // Keypad 0 arrives as Insert while Num Lock is off.
    case GDK_KEY_KP_Insert: return WindowKey::ZoomReset;
    case GDK_KEY_f: return WindowKey::Find;
    case GDK_KEY_p: return WindowKey::Print;
    default: return WindowKey::None;
  }
}

}  // namespace plimo::linux_backend
