// Characters of UTF-8 text. The bridge's JSON reader only ever hands on valid UTF-8, so the walk
// is lenient: a stray or cut-off byte counts as a character of its own rather than stopping it.
// Text from outside the program (a secret store, a file) is checked with is_strict_utf8 first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plimo {

struct Utf8Character {
  char32_t code;
  std::size_t offset;
  std::size_t length;
};

// Calls visit(Utf8Character) for each character of `text`, in order.
template <typename Visit>
void for_each_character(std::string_view text, Visit visit) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length > text.size()) length = 1;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    visit(Utf8Character{code, i, length});
    i += length;
  }
}

std::size_t character_count(std::string_view text);

// What JavaScript's `length` says: one unit per character, two for one beyond U+FFFF.
std::size_t utf16_length(std::string_view text);

// Shortest forms only, no surrogates, nothing beyond U+10FFFF.
bool is_strict_utf8(std::string_view text);
// The length of the well-formed sequence (no overlong form, no surrogate, nothing above U+10FFFF)
// that `text` begins with, a byte of 0x80 or more; 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text);
// Appends the code point, which must be a Unicode scalar value, in UTF-8.
void append_utf8(std::string& out, char32_t code);

// The C0 and C1 controls and DEL: U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control_character(std::string_view text);

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The first `count` characters of `text`, or all of it.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace plimo
