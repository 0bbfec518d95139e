// Where Windows keeps the user's switches for notifications, read for the notifier's permission
// answer.
#pragma once

#include <string>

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

}  // namespace plimo::windows_backend
