// The zone mark on Linux: the same 26 bytes as the Windows stream, kept in the extended attribute
// user.Zone.Identifier.
#pragma once

#include <string>

#include "platform/desktop.hpp"

namespace plimo::linux_backend {

inline constexpr const char* kZoneAttribute = "user.Zone.Identifier";

// Ignores every error: file systems without user attributes simply keep no mark.
void write_zone_mark(const std::string& path);

}  // namespace plimo::linux_backend
