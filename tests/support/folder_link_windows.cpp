#include <windows.h>

#include "support/folder_link.hpp"

namespace plimo::testing {

// The standard library of this toolchain makes no links on Windows; the system call does. Wine's
// call answers success without making anything, so the link is looked for afterwards.
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return false;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace plimo::testing
