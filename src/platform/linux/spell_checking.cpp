#include "platform/linux/spell_checking.hpp"

#include <vector>

#include "platform/linux/locale_languages.hpp"

namespace plimo::linux_backend {

std::string enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
  const std::vector<std::string> languages = locale_languages(names);
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  // The engine drops a language it has no dictionary for; what it reads back is what it loaded.
  webkit_web_context_set_spell_checking_languages(context, list.data());
  std::string loaded;
  if (const gchar* const* kept = webkit_web_context_get_spell_checking_languages(context))
    for (; *kept != nullptr; ++kept) loaded += (loaded.empty() ? "" : ",") + std::string(*kept);
  webkit_web_context_set_spell_checking_enabled(context, loaded.empty() ? FALSE : TRUE);
  return loaded;
}

}  // namespace plimo::linux_backend
