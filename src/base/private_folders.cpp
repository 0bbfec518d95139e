#include "base/private_folders.hpp"

#include "base/file_io.hpp"

namespace plimo {

namespace fs = std::filesystem;

std::error_code make_private_folders(const fs::path& folder) {
  // From the root on: a drive name alone ("C:") is no folder of its own to look at.
  const fs::path normal = folder.lexically_normal();
  fs::path reached = normal.root_path();
  for (const auto& part : normal.relative_path()) {
    if (part.empty()) continue;  // after a trailing separator
    reached /= part;
    std::error_code ignored;
    if (fs::is_directory(reached, ignored)) continue;
    const std::error_code made = create_private_folder(reached);
    // Someone else may have made it in between; anything else in the way is an error.
    if (made && !fs::is_directory(reached, ignored)) return made;
  }
  return {};
}

std::error_code make_own_top_folder(const fs::path& folder) {
  if (std::error_code made = make_private_folders(folder)) return made;
  std::error_code narrowed;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, narrowed);
  return narrowed;
}

}  // namespace plimo
