#include "platform/windows/notifier_settings.hpp"

#include <windows.h>

namespace plimo::windows_backend {
namespace {

constexpr wchar_t kProgramSwitches[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\";
constexpr wchar_t kAllSwitch[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
constexpr wchar_t kBalloonSwitch[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

// A switch is off only when its value is there and is 0; a missing value is the default, on.
bool is_zero(const std::wstring& key, const wchar_t* value) {
  DWORD data = 1;
  DWORD size = sizeof data;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size);
  return status == ERROR_SUCCESS && data == 0;
}

}  // namespace

bool RegistryNotificationSettings::switched_off(const std::wstring& app_identifier) {
  return is_zero(kProgramSwitches + app_identifier, L"Enabled") || is_zero(kAllSwitch, L"ToastEnabled") ||
         is_zero(kBalloonSwitch, L"EnableBalloonTips");
}

}  // namespace plimo::windows_backend
