// Who may ask for the camera, the microphone, the location and notifications: only a document of
// the web application, loaded from an app address and still at one (the bridge's own rule), never
// the start page or a page outside the app. Devices and the location are the user's to grant;
// the page's Notification API gets what the bridge's "notification.permission" answers.
#pragma once

#include <functional>
#include <string>

#include "base/thread_pool.hpp"
#include "config/addresses.hpp"
#include "platform/window.hpp"

namespace plimo {

enum class PermissionPath { Deny, AskUser, AsNotifications };

PermissionPath permission_path(const Addresses& addresses, const std::string& loaded_from,
                               const std::string& address_now, platform::PermissionKind kind);

// The window hook. `notifications_granted` waits on the notification system, so it runs on
// `blocking`; a failure there, or a pool that no longer runs jobs, denies.
decltype(platform::WebViewHooks::permission) permission_hook(const Addresses& addresses, ThreadPool& blocking,
                                                              std::function<bool()> notifications_granted);

}  // namespace plimo
