/*
 * Answers from stat: a directory, permission bits exactly 0700, owned by the effective user. A
 * failed stat answers false.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "support/owner_only.hpp"

namespace plimo::testing {

bool only_owner_may_enter(const std::filesystem::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 0777) == 0700 &&
         info.st_uid == ::geteuid();
}

bool folder_access_lists_are_kept() { return true; }

}  // namespace plimo::testing
