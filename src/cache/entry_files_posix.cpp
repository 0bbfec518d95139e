#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/file_io.hpp"
#include "base/random_id.hpp"
#include "cache/cache_store.hpp"
#include "cache/entry_files.hpp"

namespace plimo::cache {
namespace {

// The record of the entry directory `directory`, named relative to the open directory `at` (or
// as a full path with AT_FDCWD). Names relative to the namespace keep the kernel from walking the
// whole root path twice for every entry of a listing.
std::optional<Meta> load_entry_at(int at, std::string directory) {
  const std::size_t length = directory.size();
  directory += '/';
  directory += kMetaFile;
  auto file = ReadOnlyFile::open_regular_at(at, directory.c_str());
  if (!file) return std::nullopt;
  auto meta = read_meta(*file);
  if (!meta) return std::nullopt;
  directory.resize(length + 1);
  directory += kBodyFile;
  struct stat body {};
  if (::fstatat(at, directory.c_str(), &body, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(body.st_mode) ||
      static_cast<std::uint64_t>(body.st_size) != meta->size)
    return std::nullopt;
  return meta;
}

}  // namespace

std::optional<Meta> load_entry(const std::filesystem::path& directory) {
  return load_entry_at(AT_FDCWD, directory.string());
}

OpenedEntry open_entry(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  OpenedEntry out{load_entry_at(fd, "."), std::nullopt};
  if (auto body = out.meta ? ReadOnlyFile::open_regular_at(fd, kBodyFile) : std::nullopt) out.body.emplace(std::move(*body));
  ::close(fd);
  // Opened after the size was checked: a body swapped in between is caught by its length.
  if (out.body && out.body->size() != out.meta->size) return {};
  return out;
}

void for_each_entry(const std::filesystem::path& ns_directory, const std::function<bool(std::string_view)>& wanted,
                    const std::function<void(std::string name, Meta meta)>& found) {
  const int fd = ::open(ns_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* member = ::readdir(listing)) {
    const std::string_view name = member->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    std::string key(name);
    if (auto meta = load_entry_at(::dirfd(listing), key)) found(std::move(key), std::move(*meta));
  }
  ::closedir(listing);
}

bool remove_entry_directory(const std::filesystem::path& directory) {
  // Moved aside in one step first: a touch writes its scratch record by the entry's name, so
  // once the name is gone no file can appear behind the delete's back and make it fail half-done.
  // Whatever the delete still leaves goes with the staging sweep of the next start.
  const std::filesystem::path aside = directory.parent_path() / (".part-" + uuid_v4());
  if (::rename(directory.c_str(), aside.c_str()) != 0) return false;
  std::error_code ignored;
  std::filesystem::remove_all(aside, ignored);
  return true;
}

}  // namespace plimo::cache
