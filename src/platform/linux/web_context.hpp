// The one web context all windows share, with its website data kept per application.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/web_extension_folder.hpp"

namespace plimo::linux_backend {

// Cookies, storage and caches live below the application's own data and cache directories, so
// the web application's session survives a restart. Ephemeral when no home can be found.
WebKitWebContext* make_web_context(const std::string& app_identifier);

// Where this program's web-process extension is, looked for from the program's own location.
WebExtensionFolder find_program_web_extension();

}  // namespace plimo::linux_backend
