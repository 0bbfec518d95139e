/*
 * Asks the system for an error's message, turns it into trimmed UTF-8 and falls back to the bare
 * number; the error category answers through the same function.
 */
#include "base/windows_error.hpp"

#include <windows.h>

#include "base/utf16_text.hpp"

namespace plimo {

std::string windows_error_text(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the text and stores its address through `text`, hence the cast.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (length > 0) out = utf8_from_utf16_replacing({text, length});
  // When the call failed `text` is still null, which LocalFree accepts.
  LocalFree(text);
  // The system's text ends in a line break.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "Windows error " + std::to_string(code);
  return out;
}

namespace {

class WindowsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override { return windows_error_text(static_cast<unsigned long>(code)); }
};

}  // namespace

const std::error_category& windows_category() {
  // Error categories are compared by address, so there must be one instance.
  static const WindowsCategory category;
  return category;
}

}  // namespace plimo
