// Whether a folder is one only the current user may enter, in the system's own terms: mode 0700 on
// POSIX; on Windows a protected access list whose one entry gives the current user full control.
#pragma once

#include <filesystem>

namespace plimo::testing {

bool only_owner_may_enter(const std::filesystem::path& folder);

// Whether this system keeps a folder's access list as it was given. Wine does not: it turns the list
// into a POSIX mode and answers with a list made up from that mode, so there the answer above
// cannot show what the program asked for.
bool folder_access_lists_are_kept();

}  // namespace plimo::testing
