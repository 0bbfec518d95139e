// Which file a path names and when it was last written, as the system records them: two looks
// that agree saw the same file, neither replaced nor rewritten in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace plimo::testing {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;  // the inode, or Windows's file index
  std::int64_t written_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace plimo::testing
