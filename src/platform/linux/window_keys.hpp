// Which key of a shell window does what: the one table every key handler of a window asks, so
// that no two handlers take the same key and a page keeps every key not listed here.
#pragma once

#include <gdk/gdk.h>

namespace plimo::linux_backend {

enum class WindowKey {
  None,
  Reload,     // F5, Ctrl+R
  ZoomIn,     // Ctrl++, Ctrl+=, Ctrl+keypad +
  ZoomOut,    // Ctrl+-, Ctrl+keypad -
  ZoomReset,  // Ctrl+0, Ctrl+keypad 0
  Find,       // Ctrl+F
  Print,      // Ctrl+P
  Inspect,    // F12, Ctrl+Shift+I: the developer build's alone; the production build lets it pass
};

WindowKey window_key(guint keyval, GdkModifierType state);

}  // namespace plimo::linux_backend
