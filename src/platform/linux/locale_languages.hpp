// The languages of the user's locale as spell checkers name them: from the locale names GLib
// lists in order of preference (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), without codeset or
// modifier, and without the "C" and "POSIX" locales, which name no language. Toolkit-free.
#pragma once

#include <string>
#include <vector>

namespace plimo::linux_backend {

std::vector<std::string> locale_languages(const std::vector<std::string>& locale_names);

}  // namespace plimo::linux_backend
