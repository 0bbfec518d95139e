/*
 * Cuts a text to a fixed field and ends it with a zero.
 */
#include "platform/windows/notify_text.hpp"

#include <algorithm>

namespace plimo::windows_backend {

void copy_to_field(wchar_t* field, std::size_t capacity, std::wstring_view text) {
  // One unit is kept for the zero, so `capacity` must be at least 1.
  std::size_t length = std::min(text.size(), capacity - 1);
  // With capacity 4, two letters and a surrogate pair give length 3; unit 2 is the pair's first
  // half, so 2 are copied.
  const bool splits_pair = length > 0 && length < text.size() && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF;
  if (splits_pair) --length;
  std::copy_n(text.data(), length, field);
  field[length] = L'\0';
}

}  // namespace plimo::windows_backend
