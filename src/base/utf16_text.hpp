// The core's texts are UTF-8; the system's wide-character calls take and give UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimo {

// Nothing when `text` is not valid UTF-8.
std::optional<std::wstring> utf16_from_utf8(std::string_view text);
// For text only shown to the user (tooltips, menus, balloons), where a wrong byte should cost one
// character rather than the whole text: each invalid sequence becomes U+FFFD.
std::wstring utf16_from_utf8_replacing(std::string_view text);
// Nothing when `text` holds an unpaired surrogate, which no UTF-8 text can carry.
std::optional<std::string> utf8_from_utf16(std::wstring_view text);
// For the system's texts and the server's headers: an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16_replacing(std::wstring_view text);

}  // namespace plimo
