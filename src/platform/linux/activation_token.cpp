/*
 * Moves startup tokens between the launcher's environment and GDK's default display, picking the
 * Wayland or X11 call at run time because one GDK build can hold both backends.
 */
#include "platform/linux/activation_token.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdlib>

namespace plimo::linux_backend {

void use_activation_token(const std::string& token) {
  GdkDisplay* display = gdk_display_get_default();
  // An empty token returns early, leaving the id the display already holds untouched.
  if (token.empty() || display == nullptr) return;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, token.c_str());
#endif
}

std::string launch_activation_token() {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  // Checked before the display type, so on X11 too it wins over the startup id; set but empty
  // counts as unset.
  if (token != nullptr && *token != '\0') return token;
#ifdef GDK_WINDOWING_X11
  // GTK takes DESKTOP_STARTUP_ID out of the environment when it opens the display, and keeps it.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    const char* id = gdk_x11_display_get_startup_notification_id(display);
    // GDK owns this string; the return copies it, so it must not be freed.
    if (id != nullptr && *id != '\0') return id;
  }
#endif
  return {};
}

}  // namespace plimo::linux_backend
