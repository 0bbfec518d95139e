// Custom URI schemes of the shell's web context: the local asset origin, served here from the
// packaged assets, and the schemes the core registers, whose handlers answer later from any
// thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/ui_thread.hpp"
#include "platform/scheme.hpp"

namespace plimo::linux_backend {

using AssetSource = std::function<std::optional<std::string>(std::string_view path)>;

// A name WebKit can register: a letter, then letters, digits, "+", "-" or "."; not one of the
// schemes the web engine implements itself.
bool usable_scheme_name(std::string_view scheme);

// Serves `scheme`://localhost/<path> from `assets`; every other URL of the scheme is answered 404.
void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, AssetSource assets);

// Hands each request of `scheme` to `handler`; the answer may come from any thread.
void register_handler_scheme(WebKitWebContext* context, const std::string& scheme,
                             platform::SchemeHandler handler, std::shared_ptr<UiThread> ui);

// Pages of the scheme count as a secure context and may use fetch() across origins with CORS.
void mark_secure_and_cors_enabled(WebKitWebContext* context, const std::string& scheme);

}  // namespace plimo::linux_backend
