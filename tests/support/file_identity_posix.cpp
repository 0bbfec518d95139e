/*
 * Builds the identity from one stat call, which follows symbolic links; a path that cannot be
 * examined gives nullopt.
 */
#include <sys/stat.h>

#include "support/file_identity.hpp"

namespace plimo::testing {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds are widened before the multiplication: 2 s and 5 ns become 2,000,000,005.
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace plimo::testing
