// The configuration built into the program: identity, version, packaged asset, icons and the
// permission catalogue. Read-only; fixed when the program is built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::config {

inline constexpr std::string_view kProductName = "Plimo";
inline constexpr std::string_view kPackageName = "plimo-desktop";
inline constexpr std::string_view kPackageDescription = "Plimo 桌面壳（macOS / Windows）";

struct Version {
  int major;
  int minor;
  int patch;
  std::string text() const;
};
inline constexpr Version kVersion{0, 2, 5};

// Deployment values chosen when the program is built.
std::string_view home_url();
std::string_view app_identifier();
std::string_view storage_link_suffix();
// A PEM file trusted besides the system's CAs by the web view and the HTTP client; empty except
// in demo and test builds.
std::string_view extra_ca_file();

// The one packaged asset, decompressed; nothing for any other path.
std::optional<std::string> packaged_asset(std::string_view path);
inline constexpr std::string_view kStartPagePath = "/index.html";

// The default window icon: 32 x 32 RGBA pixels.
inline constexpr int kWindowIconSize = 32;
const unsigned char* window_icon_rgba();
// The 128 x 128 PNG shown with notifications.
std::string_view toast_icon_png();

struct Permission {
  std::string_view name;
  std::string_view command;
  bool allows;
};
// What can be granted. Nothing of it is granted by the configuration itself; the only grant is
// "allow-shell-call" for the shell's windows on app addresses, checked at set-up and enforced by
// the bridge's caller check on every call.
const std::vector<Permission>& permission_catalogue();
const Permission* find_permission(std::string_view name);
inline constexpr std::string_view kAllowShellCall = "allow-shell-call";

}  // namespace plimo::config
