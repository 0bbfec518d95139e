// The desktop outside the shell's windows: the default handler for addresses and the file
// manager.
#pragma once

#include <string>

#include "platform/desktop.hpp"

namespace plimo::linux_backend {

class LinuxDesktop : public platform::Desktop {
 public:
  // xdg-open, not waited for.
  void open_external(const std::string& url) override;
  // org.freedesktop.FileManager1.ShowItems over D-Bus; the containing folder through xdg-open
  // when no file manager answers.
  void reveal(const std::string& path) override;
  void zone_mark(const std::string& path) override;
};

}  // namespace plimo::linux_backend
