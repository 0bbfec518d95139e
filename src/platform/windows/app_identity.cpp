/*
 * Declares the process's app identifier to Windows, then writes the name and icon shown for it
 * under a per-user registry key built from the same identifier. The steps are independent: a
 * failure is recorded in the returned outcome and the remaining ones still run.
 */
#include "platform/windows/app_identity.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <optional>

#include "platform/windows/hresult_text.hpp"
#include "base/utf16_text.hpp"

namespace plimo::windows_backend {
namespace {

// REG_SZ data count their terminating zero.
LONG set_string_value(const std::wstring& key, const wchar_t* name, const std::wstring& data) {
  // The size is in bytes, not characters: "abc" gives (3 + 1) * 2 = 8.
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, data.c_str(), bytes);
}

}  // namespace

std::wstring app_identity_key(std::string_view app_identifier) {
  return L"Software\\Classes\\AppUserModelId\\" + utf16_from_utf8(app_identifier).value_or(std::wstring());
}

IdentityRegistration register_app_identity(const platform::NotifierIdentity& identity) {
  IdentityRegistration outcome;
  // An identifier that does not convert is declared empty, which the system refuses: the
  // failure is reported like any other.
  const std::wstring app_id = utf16_from_utf8(identity.app_identifier).value_or(std::wstring());
  if (const HRESULT declared = SetCurrentProcessExplicitAppUserModelID(app_id.c_str()); FAILED(declared))
    outcome.declaration_error = hresult_text(declared);

  const std::wstring key = app_identity_key(identity.app_identifier);
  std::vector<std::pair<std::string, std::wstring>> values;
  values.emplace_back("DisplayName", utf16_from_utf8(identity.display_name).value_or(std::wstring()));
  // Without a convertible icon path IconUri is not written, and a value from an earlier run stays.
  if (identity.icon_path) {
    if (std::optional<std::wstring> icon = utf16_from_utf8(*identity.icon_path)) values.emplace_back("IconUri", *icon);
  }
  for (const auto& [name, data] : values) {
    // Widening char by char is enough because the names are ASCII literals; the data went through
    // real UTF-8 conversion above.
    const std::wstring wide_name(name.begin(), name.end());
    if (const LONG status = set_string_value(key, wide_name.c_str(), data); status != ERROR_SUCCESS)
      outcome.failed_values.emplace_back(name, status);
  }
  return outcome;
}

}  // namespace plimo::windows_backend
