// The program's identity for the notification system: the process declares its Application User
// Model ID, and the ID is registered for the current user with a display name and an icon, so
// notifications show under the program's name and icon without a Start-menu shortcut.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/notifier.hpp"

namespace plimo::windows_backend {

struct IdentityRegistration {
  // Empty when the process took the identifier, else the system's text.
  std::string declaration_error;
  // The registry values that could not be written, each with the registry's status code.
  std::vector<std::pair<std::string, long>> failed_values;
};

// The key below HKEY_CURRENT_USER that registers an Application User Model ID.
std::wstring app_identity_key(std::string_view app_identifier);

// Declares `identity.app_identifier` for this process, then writes "DisplayName" and, when the
// icon file is in place, "IconUri" (its path) under the identifier's key, creating the key when
// needed. Every step is tried whatever became of the others; an "IconUri" of an earlier start
// stays when there is no icon now. The icon file itself is put in place by the caller.
IdentityRegistration register_app_identity(const platform::NotifierIdentity& identity);

}  // namespace plimo::windows_backend
