#include <windows.h>

#include "support/folder_link.hpp"

namespace plimo::testing {

// The standard library of this toolchain makes no links on Windows; the system call does.
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

}  // namespace plimo::testing
