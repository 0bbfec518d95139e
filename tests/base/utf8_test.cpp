#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace plimo {
namespace {

// One, two, three and four bytes a character, and the last of each length (U+007F, U+07FF,
// U+FFFF, U+10FFFF), where an off-by-one in the lead masks would show.
TEST(Utf8, CountsCharactersAndUtf16Units) {
  struct Case {
    std::string_view text;
    std::size_t characters;
    std::size_t utf16;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 4, 5},
      {"é中😀", 3, 4},
      {"😀😀", 2, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(character_count(c.text), c.characters) << c.text;
    EXPECT_EQ(utf16_length(c.text), c.utf16) << c.text;
  }
}

TEST(Utf8, WalksCodePointsWithTheirBytes) {
  std::u32string codes;
  std::string offsets;
  for_each_character("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", [&](const Utf8Character& c) {
    codes += c.code;
    offsets += std::to_string(c.offset) + ":" + std::to_string(c.length) + " ";
  });
  EXPECT_EQ(codes, U"aé中😀");
  EXPECT_EQ(offsets, "0:1 1:2 3:3 6:4 ");
}

// A stray continuation byte or a sequence cut off by the end stands alone and the walk goes on.
TEST(Utf8, StrayBytesCountAsCharactersOfTheirOwn) {
  EXPECT_EQ(character_count("\x80" "a"), 2u);
  EXPECT_EQ(character_count("a\xE4\xB8"), 3u);
  EXPECT_EQ(character_count("\xF0\x9F"), 2u);
}

TEST(Utf8, StrictCheckRefusesWhatALenientReaderWouldMisread) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"é中😀", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/" in three bytes
      {"\xF0\x80\x80\xAF", false},  // and in four
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},
      {"\xE4\xB8", false},
      {"\xE4" "a" "\xAD", false},
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_strict_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, ControlCharactersAreC0DelAndC1) {
  struct Case {
    std::string_view text;
    bool control;
  } cases[] = {
      {"#/a b~", false},
      {std::string_view("a\0b", 3), true},
      {"a\x1F", true},
      {"\x7F", true},
      {"\xC2\x80", true},      // U+0080
      {"\xC2\x9F", true},      // U+009F
      {"\xC2\xA0", false},     // U+00A0, no-break space
      {"\xE2\x80\xA8", false},  // U+2028 is white space, not a control
      {"\xC3\x80", false},     // "À": C3 80 must not be taken for U+0080
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_control_character(c.text), c.control) << testing::PrintToString(c.text);
}

TEST(Utf8, PrefixEndsOnACharacterBoundary) {
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  EXPECT_EQ(utf8_prefix("abc", 2), "ab");
  EXPECT_EQ(utf8_prefix("a中b", 3), "a");
  EXPECT_EQ(utf8_prefix("a中b", 4), "a中");
  EXPECT_EQ(utf8_prefix("😀", 3), "");
}

TEST(Utf8, FirstCharactersCountCharactersNotBytes) {
  EXPECT_EQ(first_characters("a中😀b", 0), "");
  EXPECT_EQ(first_characters("a中😀b", 2), "a中");
  EXPECT_EQ(first_characters("a中😀b", 3), "a中😀");
  EXPECT_EQ(first_characters("a中😀b", 4), "a中😀b");
  EXPECT_EQ(first_characters("a中😀b", 9), "a中😀b");
}

}  // namespace
}  // namespace plimo
