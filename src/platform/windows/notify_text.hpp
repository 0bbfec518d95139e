// Texts for the notification area, cut to the shell's fixed fields without splitting a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace plimo::windows_backend {

// At most `capacity - 1` code units of `text`, never ending in half a surrogate pair, copied into
// `field` with its terminating zero.
void copy_to_field(wchar_t* field, std::size_t capacity, std::wstring_view text);

template <std::size_t N>
void copy_to_field(wchar_t (&field)[N], std::wstring_view text) {
  copy_to_field(field, N, text);
}

}  // namespace plimo::windows_backend
