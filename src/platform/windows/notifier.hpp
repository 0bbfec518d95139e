// Notifications as balloons from the program's notification-area icon (NIF_INFO), which Windows
// 10 and later show as toasts under the program's identity. A balloon has no handle of its own:
// each one takes the place of the one before, whatever its tag, and a click
// (NIN_BALLOONUSERCLICK) belongs to the balloon shown last.
#pragma once

#include <functional>
#include <string>

#include "base/diagnostics.hpp"
#include "platform/notifier.hpp"
#include "platform/windows/app_identity.hpp"
#include "platform/windows/notify_icon.hpp"
#include "platform/windows/notifier_settings.hpp"

namespace plimo::windows_backend {

class BalloonNotifier : public platform::Notifier, private NotifyIconListener {
 public:
  // Declares the process's Application User Model ID and registers it with its display name and
  // icon. Tests give one that leaves the registry alone.
  using IdentityRegistrar = std::function<IdentityRegistration(const platform::NotifierIdentity&)>;

  // `settings` is where the user's switches for notifications are read; `diagnostics` gets a line
  // for each registry value the registration could not write.
  BalloonNotifier(NotifyIcon& icon, NotificationSettings& settings, Diagnostics& diagnostics,
                  IdentityRegistrar registrar = register_app_identity);
  ~BalloonNotifier() override;
  BalloonNotifier(const BalloonNotifier&) = delete;
  BalloonNotifier& operator=(const BalloonNotifier&) = delete;

  // The answer is the declaration's failure only: a registry value that could not be written
  // leaves the identity declared, and the caller reports a non-empty answer as a failed
  // declaration. The values' failures go to the diagnostic lines from here.
  Status register_identity(const platform::NotifierIdentity& identity) override;
  // Failed without a notification area; denied when the user switched the program's (or all)
  // notifications off; granted otherwise.
  platform::PermissionAnswer permission() override;
  Status show(const platform::NotificationRequest& request, Click on_click) override;

  // The balloon's flags: the program's icon, silent unless sound was asked for, and held back
  // while the user does not want to be disturbed.
  static DWORD balloon_flags(bool sound, bool has_icon);

 private:
  void icon_event(const IconEvent& event) override;

  NotifyIcon& icon_;
  NotificationSettings& settings_;
  Diagnostics& diagnostics_;
  const IdentityRegistrar registrar_;
  // On the icon's window thread only, where balloons are shown and clicks arrive.
  std::wstring app_identifier_;
  Click last_click_;
};

}  // namespace plimo::windows_backend
