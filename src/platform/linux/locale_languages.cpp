/*
 * Reduces locale names to distinct languages in one pass, the first occurrence fixing each one's
 * place.
 */
#include "platform/linux/locale_languages.hpp"

#include <algorithm>

namespace plimo::linux_backend {

std::vector<std::string> locale_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> languages;
  for (const auto& name : locale_names) {
    // With neither mark present, npos keeps the whole name; "de_DE.UTF-8@euro" gives "de_DE".
    std::string language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) languages.push_back(language);
  }
  return languages;
}

}  // namespace plimo::linux_backend
