// The UTF-8 to UTF-16 conversions: the strict one refuses what the replacing one repairs.
#include "base/utf16_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plimo::windows_backend {
namespace {

// Only sequences every converter repairs alike: after a lead byte, Wine drops the next ASCII byte
// too, where Windows keeps it.
TEST(Utf16Text, StrictRefusesInvalidUtf8WhereReplacingPutsOneReplacementCharacter) {
  const struct {
    const char* name;
    std::string utf8;
    std::optional<std::wstring> strict;
    std::wstring replacing;
  } cases[] = {
      {"empty", "", L"", L""},
      {"Chinese and a character beyond the BMP", "通知 \xF0\x9F\x94\x94", L"通知 \U0001F514", L"通知 \U0001F514"},
      {"a stray continuation byte", "a\x80z", std::nullopt, L"a\uFFFDz"},
      {"a zero byte is a character", std::string("a\0b", 3), std::wstring(L"a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.strict);
    EXPECT_EQ(utf16_from_utf8_replacing(c.utf8), c.replacing);
  }
}

TEST(Utf16Text, BackToUtf8RefusesAnUnpairedSurrogate) {
  EXPECT_EQ(utf8_from_utf16(L"通知 \U0001F514"), std::optional<std::string>("通知 \xF0\x9F\x94\x94"));
  EXPECT_EQ(utf8_from_utf16(std::wstring(1, wchar_t(0xD800)) + L"x"), std::nullopt);
}

}  // namespace
}  // namespace plimo::windows_backend
