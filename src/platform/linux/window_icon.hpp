// The window icon, written straight into the property window managers read it from
// (_NET_WM_ICON) rather than handed to GTK. GTK also draws an old-style icon pixmap for each
// window (WM_HINTS), through image surfaces that cairo keeps in its shared-memory pool, where the
// window's paints take their frames from, for as long as the window lives. Placed there after a
// paint, two icons' worth of it split the block that frame had used, so the next full-window
// frame took a fresh block: one more frame of shared memory per window (3.7 MiB at 1200 x 800,
// measured), which the icon alone never needed.
#pragma once

#include <gtk/gtk.h>

namespace plimo::linux_backend {

// UI thread. Realizes `window` when it is not yet, so the icon is there before it is mapped.
// Nothing on a display other than X11: Wayland compositors take the icon of the desktop entry.
void set_window_icon(GtkWindow* window, GdkPixbuf* icon);

}  // namespace plimo::linux_backend
