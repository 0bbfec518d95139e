#include "platform/windows/windows_desktop.hpp"

#include "platform/windows/child_process.hpp"
#include "platform/windows/zone_mark.hpp"

namespace plimo::windows_backend {

std::vector<std::string> open_external_command(const std::string& url) {
  return {"rundll32", "url.dll,FileProtocolHandler", url};
}

std::vector<std::string> reveal_command(const std::string& path) { return {"explorer", "/select," + path}; }

void WindowsDesktop::open_external(const std::string& url) { start_program(open_external_command(url)); }

void WindowsDesktop::reveal(const std::string& path) { start_program(reveal_command(path)); }

void WindowsDesktop::zone_mark(const std::string& path) { write_zone_mark(path); }

}  // namespace plimo::windows_backend
