/*
 * Counts, measures, checks, cuts and writes UTF-8 text. The counting functions and
 * first_characters go through the lenient walk for_each_character, so malformed bytes still give
 * them an answer, while is_strict_utf8 relies on utf8_sequence_length, which refuses such bytes.
 * The views returned point into the caller's text, which must outlive them.
 */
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
  // A code beyond U+FFFF takes a surrogate pair in UTF-16: "a" followed by U+1F600 gives 1 + 2 = 3
  // units.
  for_each_character(text, [&](const Utf8Character& c) { units += c.code > 0xFFFF ? 2 : 1; });
  return units;
}

bool is_strict_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII is stepped over here because utf8_sequence_length answers 0 for a lead below 0x80,
    // which would read as malformed.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view text) {
  auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  const unsigned char lead = byte(0);
  // The second byte's range rules out overlong forms (E0, F0), surrogates (ED) and values past
  // U+10FFFF (F4), which a lenient reader would take as another text.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test must come first, as it keeps byte(1) and the loop below inside the text. E0 80
  // 80 fails here: 0x80 lies below the raised limit of 0xA0.
  if (text.size() < length || !in(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!in(byte(i), 0x80, 0xBF)) return 0;
  return length;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool has_control_character(std::string_view text) {
  bool found = false;
  for_each_character(text, [&](const Utf8Character& c) { found = found || is_control_character(c.code); });
  return found;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `end` indexes the first byte left out, so the cut moves back while that byte continues a
  // character. For 61 C3 A9 and a limit of 2, A9 moves it to 1, where C3 stops it.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0, end = text.size();
  for_each_character(text, [&](const Utf8Character& c) {
    // The walk cannot be stopped, but `seen` equals `count` just once, at the first character to
    // leave out.
    if (seen++ == count) end = std::min(end, c.offset);
  });
  return text.substr(0, end);
}

}  // namespace plimo
