#include "platform/windows/notifier_settings.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <cstdio>

#include "base/windows_error.hpp"
#include "platform/windows/notify_text.hpp"

namespace plimo::windows_backend {
namespace {

constexpr wchar_t kProgramSwitches[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\";
constexpr wchar_t kAllSwitch[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
constexpr wchar_t kBalloonSwitch[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr wchar_t kIdentityKey[] = L"Software\\Classes\\AppUserModelId\\";

// A switch is off only when its value is there and is 0; a missing value is the default, on.
bool is_zero(const std::wstring& key, const wchar_t* value) {
  DWORD data = 1;
  DWORD size = sizeof data;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size);
  return status == ERROR_SUCCESS && data == 0;
}

std::string code_text(unsigned long code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", code);
  return windows_error_text(code) + " (" + hex + ")";
}

// REG_SZ data count their terminating zero.
LSTATUS write_text(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, text.c_str(), bytes);
}

}  // namespace

bool RegistryNotificationSettings::switched_off(const std::wstring& app_identifier) {
  return is_zero(kProgramSwitches + app_identifier, L"Enabled") || is_zero(kAllSwitch, L"ToastEnabled") ||
         is_zero(kBalloonSwitch, L"EnableBalloonTips");
}

std::string register_app_user_model_id(const platform::NotifierIdentity& identity) {
  const std::wstring app_identifier = widen(identity.app_identifier);
  std::string failures;
  auto failed = [&failures](const std::string& what) { failures += (failures.empty() ? "" : "; ") + what; };

  if (HRESULT declared = SetCurrentProcessExplicitAppUserModelID(app_identifier.c_str()); FAILED(declared))
    failed("SetCurrentProcessExplicitAppUserModelID: " + code_text(static_cast<unsigned long>(declared)));
  const std::wstring key = kIdentityKey + app_identifier;
  if (LSTATUS status = write_text(key, L"DisplayName", widen(identity.display_name)); status != ERROR_SUCCESS)
    failed("DisplayName: " + code_text(static_cast<unsigned long>(status)));
  // Without an icon file an earlier run's value stays: it names the same file, which may be back.
  if (identity.icon_path) {
    if (LSTATUS status = write_text(key, L"IconUri", widen(*identity.icon_path)); status != ERROR_SUCCESS)
      failed("IconUri: " + code_text(static_cast<unsigned long>(status)));
  }
  return failures;
}

}  // namespace plimo::windows_backend
