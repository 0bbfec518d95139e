// The desktop outside the shell's windows: the default handler for addresses, File Explorer and
// the zone mark.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop.hpp"

namespace plimo::windows_backend {

class WindowsDesktop : public platform::Desktop {
 public:
  // Not waited for; a program that cannot be started is ignored.
  void open_external(const std::string& url) override;
  void reveal(const std::string& path) override;
  void zone_mark(const std::string& path) override;
};

// The command lines of the two hand-offs, each program by its full path; nothing when the text is
// not UTF-8 or the system's folders are unknown.
//
// rundll32 url.dll,FileProtocolHandler <url>: the handler the user chose for the address's scheme,
// in a process of its own, so the caller needs no COM apartment and never waits for the handler.
std::optional<std::wstring> open_external_command(const std::string& url);
// explorer /select,"<path>": a File Explorer window on the folder with the file selected.
// Explorer reads its own command line, splits it at commas as well as spaces, and takes a path
// whole only in double quotes; it takes a quoted "/select,..." as a folder it cannot find, so
// only the path is quoted, always. Nothing for a path with a double quote.
std::optional<std::wstring> reveal_command(const std::string& path);

}  // namespace plimo::windows_backend
