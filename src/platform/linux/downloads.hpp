// The web view's own downloads, reported to the hooks of the window whose page started them.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "platform/linux/linux_window.hpp"

namespace plimo::linux_backend {

using WindowOfView = std::function<std::shared_ptr<LinuxWindow>(WebKitWebView* view)>;

// Start: the URL and the destination path once the file exists. Finish: the URL and whether the
// download succeeded, exactly once per download, also when it fails before a destination exists.
void watch_downloads(WebKitWebContext* context, WindowOfView window_of);

}  // namespace plimo::linux_backend
