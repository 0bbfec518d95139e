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
#include "platform/linux/clipboard_program.hpp"
#include "platform/linux/known_folders.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/linux_web_view_host.hpp"
#include "platform/linux/notifier.hpp"
#include "platform/linux/save_dialog.hpp"
#include "platform/linux/secret_store.hpp"

int main(int argc, char** argv) {
  if (const char* check = std::getenv(plimo::kSelfCheckVariable); check && std::string_view(check) == "1")
    return plimo::run_self_check(std::cout, std::cerr);
  gtk_init(&argc, &argv);
  g_set_application_name(std::string(plimo::config::kProductName).c_str());
  plimo::Diagnostics diagnostics;
  plimo::linux_backend::LinuxKnownFolders folders;
  plimo::linux_backend::LinuxDesktop desktop;
  plimo::linux_backend::LinuxSaveDialog save_dialog;
  plimo::linux_backend::LinuxClipboard clipboard;
  plimo::linux_backend::LinuxSecretStore secrets{std::string(plimo::config::app_identifier())};
  plimo::linux_backend::LinuxNotifier notifier;
  plimo::linux_backend::LinuxWebViewHost web(diagnostics);
  return plimo::run_program(plimo::config::home_url(), {web, folders, desktop, save_dialog, clipboard, secrets, notifier},
                            diagnostics, std::cerr);
}
