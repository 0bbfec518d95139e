/*
 * Checks the type of GDK's default display; with no display open it answers false.
 */
#include "platform/linux/x11_display.hpp"

#include <gdk/gdkx.h>

namespace plimo::linux_backend {

bool gtk_display_is_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

}  // namespace plimo::linux_backend
