// The locale names GLib lists become the language names a spell checker knows, in order, once each.
#include "platform/linux/locale_languages.hpp"

#include <gtest/gtest.h>

namespace plimo::linux_backend {
namespace {

TEST(LocaleLanguages, KeepsTheLanguagesInOrderWithoutCodesetModifierOrC) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}, {"zh_CN", "zh"}},
      {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE.UTF-8", "de_DE", "de", "C"}, {"de_DE", "de"}},
      {{"zh_CN", "en_US.UTF-8", "en_US", "en", "zh_CN.UTF-8", "C"}, {"zh_CN", "en_US", "en"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_languages(c.names), c.languages) << ::testing::PrintToString(c.names);
}

}  // namespace
}  // namespace plimo::linux_backend
