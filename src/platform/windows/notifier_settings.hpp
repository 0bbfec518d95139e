// Where Windows keeps the user's switches for notifications, read for the notifier's permission
// answer, and the program's identity for the notification system.
#pragma once

#include <string>

#include "platform/notifier.hpp"

namespace plimo::windows_backend {

class NotificationSettings {
 public:
  virtual ~NotificationSettings() = default;
  // Whether the user turned off this program's notifications, all notifications, or balloons.
  virtual bool switched_off(const std::wstring& app_identifier) = 0;
};

// The current user's registry: "Enabled" = 0 under Notifications\Settings\<app id> (the
// program's switch in the Settings app), "ToastEnabled" = 0 under PushNotifications (the switch
// for all apps) and "EnableBalloonTips" = 0 under Explorer\Advanced (balloons off).
class RegistryNotificationSettings : public NotificationSettings {
 public:
  bool switched_off(const std::wstring& app_identifier) override;
};

// Declares the process's Application User Model ID and registers it for the current user with
// its display name and icon (HKCU\Software\Classes\AppUserModelId\<app id>). Every step is tried;
// empty when all succeeded, else what failed.
std::string register_app_user_model_id(const platform::NotifierIdentity& identity);

}  // namespace plimo::windows_backend
