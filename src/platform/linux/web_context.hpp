// The one web context all windows share, with its website data kept per application.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace plimo::linux_backend {

// Cookies, storage and caches live below the application's own data and cache directories, so
// the web application's session survives a restart. Ephemeral when no home can be found.
WebKitWebContext* make_web_context(const std::string& app_identifier);

}  // namespace plimo::linux_backend
