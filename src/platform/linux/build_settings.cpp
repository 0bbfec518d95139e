/*
 * Exposes the build's PLIMO_EXTRA_CA_FILE macro as a function and stops compilation when it is
 * undefined.
 */
#include "platform/linux/build_settings.hpp"

#ifndef PLIMO_EXTRA_CA_FILE
#error "PLIMO_EXTRA_CA_FILE must be set by the build (empty for none)"
#endif

namespace plimo::linux_backend {

std::string_view extra_ca_file() { return PLIMO_EXTRA_CA_FILE; }

}  // namespace plimo::linux_backend
