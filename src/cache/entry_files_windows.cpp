#include <windows.h>

#include <system_error>

#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "base/random_id.hpp"
#include "cache/cache_store.hpp"
#include "cache/entry_files.hpp"

namespace plimo::cache {

namespace fs = std::filesystem;

std::optional<Meta> load_entry(const fs::path& directory) {
  auto record = ReadOnlyFile::open_regular(directory / kMetaFile);
  if (!record) return std::nullopt;
  auto meta = read_meta(*record);
  if (!meta) return std::nullopt;
  auto body = ReadOnlyFile::open_regular(directory / kBodyFile);
  if (!body || body->size() != meta->size) return std::nullopt;
  return meta;
}

OpenedEntry open_entry(const fs::path& directory) {
  OpenedEntry out{load_entry(directory), std::nullopt};
  if (auto body = out.meta ? ReadOnlyFile::open_regular(directory / kBodyFile) : std::nullopt) out.body.emplace(std::move(*body));
  // A replacement between the record and the body shows in the body's length.
  if (out.body && out.body->size() != out.meta->size) return {};
  return out;
}

void for_each_entry(const fs::path& ns_directory, const std::function<bool(std::string_view)>& wanted,
                    const std::function<void(std::string name, Meta meta)>& found) {
  std::error_code error;
  fs::directory_iterator it(ns_directory, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    std::string name = utf8_from_path(it->path().filename());
    if (!wanted(name)) continue;
    if (auto meta = load_entry(it->path())) found(std::move(name), std::move(*meta));
  }
}

bool remove_entry_directory(const fs::path& directory) {
  // Where a deleted file keeps its name until its last reader closes it (file systems and Windows
  // versions without POSIX delete semantics), an open body would keep the entry's directory too.
  // Moved first into a staging folder of the namespace, it takes its name with it; that folder goes
  // when the body is closed, or with the staging sweep of the next start.
  // A link is removed alone: what it points to is not the cache's.
  const DWORD kind = GetFileAttributesW(directory.c_str());
  const bool real_directory = kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (kind & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  const fs::path body = directory / kBodyFile;
  const fs::path aside = directory.parent_path() / (".part-" + uuid_v4());
  if (real_directory && GetFileAttributesW(body.c_str()) != INVALID_FILE_ATTRIBUTES &&
      CreateDirectoryW(aside.c_str(), nullptr)) {
    const fs::path moved = aside / kBodyFile;
    if (MoveFileExW(body.c_str(), moved.c_str(), 0)) DeleteFileW(moved.c_str());
    RemoveDirectoryW(aside.c_str());
  }
  // With its body out, the folder itself moves aside in one step too, so that a touch's scratch
  // record cannot appear behind the delete's back; while something in it is still open it stays
  // where it is and is deleted there.
  fs::path doomed = directory;
  const fs::path gone = directory.parent_path() / (".part-" + uuid_v4());
  if (real_directory && MoveFileExW(directory.c_str(), gone.c_str(), 0)) doomed = gone;
  std::error_code error;
  fs::remove_all(doomed, error);
  return doomed != directory || !error;
}

}  // namespace plimo::cache
