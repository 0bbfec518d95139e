// The deployment values of app_config.hpp, the only code that sees the build's settings: every
// other object is the same in builds for different homes and trust, so they can share it.
#include "config/app_config.hpp"

#ifndef PLIMO_HOME_URL
#error "PLIMO_HOME_URL must be set by the build"
#endif
#ifndef PLIMO_APP_ID
#error "PLIMO_APP_ID must be set by the build"
#endif
#ifndef PLIMO_EXTRA_CA_FILE
#error "PLIMO_EXTRA_CA_FILE must be set by the build (empty for none)"
#endif
#ifndef PLIMO_STORAGE_SUFFIX
#error "PLIMO_STORAGE_SUFFIX must be set by the build"
#endif

#ifdef PLIMO_DEVELOPER
#include <cstdlib>
#include <string>
#endif

namespace plimo::config {

#ifdef PLIMO_DEVELOPER
// A developer build follows the web app's dev server without a rebuild; the address is judged by
// the same rules as a built-in one. Its own identifier keeps its single instance, data folder,
// keyring items and notification identity apart from an installed shell's.
std::string_view home_url() {
  static const std::string chosen = [] {
    const char* named = std::getenv("PLIMO_DEV_HOME_URL");
    return std::string(named != nullptr && *named != '\0' ? named : PLIMO_HOME_URL);
  }();
  return chosen;
}
std::string_view app_identifier() { return PLIMO_APP_ID ".dev"; }
#else
std::string_view home_url() { return PLIMO_HOME_URL; }
std::string_view app_identifier() { return PLIMO_APP_ID; }
#endif
std::string_view storage_link_suffix() { return PLIMO_STORAGE_SUFFIX; }
std::string_view extra_ca_file() { return PLIMO_EXTRA_CA_FILE; }

}  // namespace plimo::config
