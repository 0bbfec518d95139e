// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace plimo {

// ASCII letters folded to lower case; every other byte left as it is.
inline std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Lower-case hexadecimal, two digits per byte.
inline std::string hex_lower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX: what a page's decodeURIComponent takes
// back whole.
inline std::string percent_encode_component(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  static constexpr std::string_view kept = "-_.!~*'()";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        kept.find(c) != std::string_view::npos) {
      out += c;
      continue;
    }
    out += '%';
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace plimo
