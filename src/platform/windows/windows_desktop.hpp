// The desktop outside the shell's windows: the default handler for addresses, File Explorer and
// the zone mark.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace plimo::windows_backend {

class WindowsDesktop : public platform::Desktop {
 public:
  // Not waited for; a program that cannot be started is ignored.
  void open_external(const std::string& url) override;
  void reveal(const std::string& path) override;
  void zone_mark(const std::string& path) override;
};

// rundll32 url.dll,FileProtocolHandler <url>: the handler the user chose for the address's scheme,
// in a process of its own, so the caller needs no COM apartment and never waits for the handler.
std::vector<std::string> open_external_command(const std::string& url);
// explorer /select,<path>: a File Explorer window on the folder with the file selected.
std::vector<std::string> reveal_command(const std::string& path);

}  // namespace plimo::windows_backend
