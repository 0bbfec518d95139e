/*
 * Turns a page's permission request into an answer in two steps: a function without side effects
 * maps both addresses and the kind to a path, and the hook acts on that path. Deny and AskUser are
 * answered before the hook returns. Only notifications go through the pool, so their answer may
 * come later.
 */
#include "shell/page_permissions.hpp"

#include <memory>

namespace plimo {

using platform::PermissionKind;
using platform::PermissionRoute;

PermissionPath permission_path(const Addresses& addresses, const std::string& loaded_from,
                               const std::string& address_now, PermissionKind kind) {
  // A document that moved away from the app with its own history calls keeps no leave of its own.
  if (!addresses.is_app_address(loaded_from) || !addresses.is_app_address(address_now)) return PermissionPath::Deny;
  switch (kind) {
    case PermissionKind::Camera:
    case PermissionKind::Microphone:
    case PermissionKind::Geolocation:
      return PermissionPath::AskUser;
    case PermissionKind::Notifications:
      return PermissionPath::AsNotifications;
    case PermissionKind::Other:
      return PermissionPath::Deny;
  }
  // A value outside the enumerators ends here and is denied; running off the end would be
  // undefined behaviour.
  return PermissionPath::Deny;
}

decltype(platform::WebViewHooks::permission) permission_hook(const Addresses& addresses, ThreadPool& blocking,
                                                              std::function<bool()> notifications_granted) {
  // `addresses` and `blocking` are held by reference and must outlive the hook; the predicate is
  // owned by it.
  return [&addresses, &blocking, granted = std::move(notifications_granted)](
             const std::string& loaded_from, const std::string& address_now, PermissionKind kind,
             std::function<void(PermissionRoute)> answer) {
    switch (permission_path(addresses, loaded_from, address_now, kind)) {
      case PermissionPath::Deny:
        answer(PermissionRoute::Deny);
        return;
      case PermissionPath::AskUser:
        answer(PermissionRoute::AskUser);
        return;
      case PermissionPath::AsNotifications:
        break;
    }
    // Shared so that a job the pool refuses still leaves the answer to be given here.
    auto reply = std::make_shared<std::function<void(PermissionRoute)>>(std::move(answer));
    // The job copies `granted`, so it does not depend on the hook still existing.
    Status queued = blocking.submit([reply, granted] {
      bool yes = false;
      try {
        // A throw leaves `yes` false, so the page is still answered, with Deny.
        yes = granted();
      } catch (...) {
      }
      (*reply)(yes ? PermissionRoute::Grant : PermissionRoute::Deny);
    });
    if (!queued) (*reply)(PermissionRoute::Deny);
  };
}

}  // namespace plimo
