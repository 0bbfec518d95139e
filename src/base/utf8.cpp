#include "base/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace plimo {

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for_each_character(text, [&](const Utf8Character&) { ++count; });
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for_each_character(text, [&](const Utf8Character& c) { units += c.code > 0xFFFF ? 2 : 1; });
  return units;
}

bool is_strict_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, least = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, least = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, least = 0x10000;
    else return false;
    if (text.size() - i < length) return false;
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Below `least` is an overlong form, which a lenient reader would take as another text.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool has_control_character(std::string_view text) {
  bool found = false;
  for_each_character(text, [&](const Utf8Character& c) { found = found || is_control_character(c.code); });
  return found;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0, end = text.size();
  for_each_character(text, [&](const Utf8Character& c) {
    if (seen++ == count) end = std::min(end, c.offset);
  });
  return text.substr(0, end);
}

}  // namespace plimo
