// Whether a folder is one only the current user may enter, in the system's own terms: mode 0700 on
// POSIX; on Windows a protected access list whose one entry gives the current user full control.
#pragma once

#include <filesystem>

namespace plimo::testing {

bool only_owner_may_enter(const std::filesystem::path& folder);

}  // namespace plimo::testing
