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

namespace plimo::config {

std::string_view home_url() { return PLIMO_HOME_URL; }
std::string_view app_identifier() { return PLIMO_APP_ID; }
std::string_view storage_link_suffix() { return PLIMO_STORAGE_SUFFIX; }
std::string_view extra_ca_file() { return PLIMO_EXTRA_CA_FILE; }

}  // namespace plimo::config
