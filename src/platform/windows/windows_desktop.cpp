/*
 * Hands addresses and files to other programs by building a command line and starting it; text
 * that does not convert to UTF-16 starts nothing.
 */
#include "platform/windows/windows_desktop.hpp"

#include "platform/windows/child_process.hpp"
#include "base/utf16_text.hpp"
#include "platform/windows/zone_mark.hpp"

namespace plimo::windows_backend {

std::optional<std::wstring> open_external_command(const std::string& url) {
  const std::optional<std::wstring> address = utf16_from_utf8(url);
  if (!address) return std::nullopt;
  return command_line({L"rundll32", L"url.dll,FileProtocolHandler", *address});
}

std::optional<std::wstring> reveal_command(const std::string& path) {
  const std::optional<std::wstring> file = utf16_from_utf8(path);
  if (!file) return std::nullopt;
  // A path with a space becomes explorer /select,"C:\My Files\a.txt", with the switch left outside
  // the quotes.
  return L"explorer /select," + quote_argument(*file);
}

void WindowsDesktop::open_external(const std::string& url) {
  if (std::optional<std::wstring> line = open_external_command(url)) start_program(std::move(*line));
}

void WindowsDesktop::reveal(const std::string& path) {
  if (std::optional<std::wstring> line = reveal_command(path)) start_program(std::move(*line));
}

// Unlike the two hand-offs above, this does its work on the calling thread.
void WindowsDesktop::zone_mark(const std::string& path) { write_zone_mark(path); }

}  // namespace plimo::windows_backend
