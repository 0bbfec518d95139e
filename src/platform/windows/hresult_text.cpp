/*
 * Turns an HRESULT into readable UTF-8 text by asking the system for its message, trimming the end
 * and appending the hexadecimal code.
 */
#include "platform/windows/hresult_text.hpp"

#include <windows.h>

#include <cstdio>
#include <optional>

#include "base/utf16_text.hpp"

namespace plimo::windows_backend {

std::string hresult_text(long result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  // Stays null when there is no message; LocalFree accepts that.
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::optional<std::string> text;
  if (length > 0) text = utf8_from_utf16({message, length});
  LocalFree(message);
  // The system's messages end in a line break.
  while (text && !text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' '))
    text->pop_back();
  // Also reached when the message does not convert to UTF-8 or was only blanks and line breaks.
  if (!text || text->empty()) return code;
  return *text + " (" + code + ")";
}

}  // namespace plimo::windows_backend
