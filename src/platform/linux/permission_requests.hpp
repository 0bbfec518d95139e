// A window's answers to its page's permission requests (WebKitWebView::permission-request): the
// core's hook judges each kind asked for, the user answers what it leaves to them, and everything
// the hook does not know is denied. Also turns on the media streams getUserMedia needs.
#pragma once

#include "platform/linux/permission_prompts.hpp"

namespace plimo::linux_backend {

class LinuxWindow;

// UI thread, while the window builds its view. `prompts` outlives every window.
void watch_permission_requests(LinuxWindow& window, PermissionPrompts& prompts);

}  // namespace plimo::linux_backend
