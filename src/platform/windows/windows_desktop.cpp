/*
 * Turns a UTF-8 address or path into a full command line and starts it as a separate program. The
 * two builders start nothing themselves; when one returns nothing, the method that called it does
 * nothing and reports nothing.
 */
#include "platform/windows/windows_desktop.hpp"

#include "platform/windows/child_process.hpp"
#include "base/utf16_text.hpp"
#include "platform/windows/zone_mark.hpp"

namespace plimo::windows_backend {

std::optional<std::wstring> open_external_command(const std::string& url) {
  const std::optional<std::wstring> address = utf16_from_utf8(url);
  const std::optional<std::wstring> program = system_program(L"rundll32.exe");
  if (!address || !program) return std::nullopt;
  return command_line({*program, L"url.dll,FileProtocolHandler", *address});
}

std::optional<std::wstring> reveal_command(const std::string& path) {
  const std::optional<std::wstring> file = utf16_from_utf8(path);
  const std::optional<std::wstring> program = windows_program(L"explorer.exe");
  // No Windows path holds a double quote; one that does could end the quoted path early.
  if (!file || !program || file->find(L'"') != std::wstring::npos) return std::nullopt;
  // Joined by hand so that the quotes enclose the path alone: for C:\a, b\c.txt the tail is
  // /select,"C:\a, b\c.txt", and the comma and space in the folder's name stay inside them.
  return quote_argument(*program) + L" /select,\"" + *file + L"\"";
}

void WindowsDesktop::open_external(const std::string& url) {
  if (std::optional<std::wstring> line = open_external_command(url)) start_program(std::move(*line));
}

void WindowsDesktop::reveal(const std::string& path) {
  if (std::optional<std::wstring> line = reveal_command(path)) start_program(std::move(*line));
}

void WindowsDesktop::zone_mark(const std::string& path) { write_zone_mark(path); }

}  // namespace plimo::windows_backend
