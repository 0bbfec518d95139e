// The program's own folders, which only the user may enter, as a browser keeps its profile: its top
// folder below each per-user base folder (`<data>/<app id>`, `<cache>/<app id>`) and every folder
// it makes below them, where cookies, the cache and the diagnostic log live.
#pragma once

#include <filesystem>
#include <system_error>

namespace plimo {

// Makes `folder` and every missing folder above it, each for its owner only
// (create_private_folder); folders already there keep their modes. Empty on success, also when
// another process made a folder at the same moment.
std::error_code make_private_folders(const std::filesystem::path& folder);

// A top folder of the program: made as above, and narrowed to its owner when it was there already
// with a wider mode (an earlier version made it under the umask). What lies below is not walked:
// nobody else gets past the top folder. (On Windows a mode is only the read-only mark: the folder
// stays writable and keeps its access list.)
std::error_code make_own_top_folder(const std::filesystem::path& folder);

}  // namespace plimo
