#include "platform/windows/notify_text.hpp"

#include <windows.h>

#include <algorithm>

namespace plimo::windows_backend {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

void copy_to_field(wchar_t* field, std::size_t capacity, std::wstring_view text) {
  std::size_t length = std::min(text.size(), capacity - 1);
  const bool splits_pair = length > 0 && length < text.size() && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF;
  if (splits_pair) --length;
  std::copy_n(text.data(), length, field);
  field[length] = L'\0';
}

}  // namespace plimo::windows_backend
