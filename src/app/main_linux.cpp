// plimo-desktop: the shell on GTK 3 and WebKitGTK. It reads no command line; gtk_init only takes
// GTK's own options from it. PLIMO_SELF_CHECK=1 in the environment runs the self-check instead,
// before any toolkit start, so it works without a display: an argument would be a command line the
// program otherwise never has, and gtk_init would reach for the display first.
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "base/diagnostics.hpp"
#include "shell/program.hpp"
#include "shell/self_check.hpp"
#include "platform/linux/descriptor_limit.hpp"
#include "platform/linux/dmabuf_renderer.hpp"
#include "platform/linux/heap_bounds.hpp"
#include "platform/linux/linux_services.hpp"
#include "platform/linux/x11_display.hpp"
#ifdef PLIMO_DEVELOPER
#include "platform/linux/developer_tools.hpp"
#endif

namespace {

// Why GTK could not start: no display named at all, or the one named cannot be opened.
std::string display_problem() {
  const char* named = gdk_get_display_arg_name();
  if (named == nullptr || *named == '\0') named = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((named == nullptr || *named == '\0') && (wayland == nullptr || *wayland == '\0'))
    return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  std::string tried;
  if (wayland != nullptr && *wayland != '\0') tried = std::string("Wayland display ") + wayland;
  if (named != nullptr && *named != '\0') tried += (tried.empty() ? "" : " or ") + std::string("X display ") + named;
  return "cannot open the " + tried;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any toolkit start: GLib and the web engine open descriptors and start threads from
  // their first calls on.
  plimo::linux_backend::bound_heap_retention();
  plimo::linux_backend::raise_descriptor_limit();
  if (const char* check = std::getenv(plimo::kSelfCheckVariable); check && std::string_view(check) == "1")
    return plimo::run_self_check(std::cout, std::cerr);
  // gtk_init would print GTK's own line and exit; a start that cannot open a window says so the
  // way every other failed start does.
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << plimo::kCannotStart << ": " << display_problem() << std::endl;
    return 1;
  }
  // Known only once GTK has opened its display, and needed before the first web view.
  plimo::linux_backend::choose_renderer(plimo::linux_backend::gtk_display_is_x11());
  plimo::Diagnostics diagnostics;
#ifdef PLIMO_DEVELOPER
  plimo::linux_backend::LinuxServices services(diagnostics, plimo::linux_backend::developer_tools(std::cerr));
#else
  plimo::linux_backend::LinuxServices services(diagnostics);
#endif
  return plimo::run_program(plimo::config::home_url(), services.bundle(), diagnostics, std::cerr);
}
