#include <system_error>

#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "cache/cache_store.hpp"
#include "cache/entry_files.hpp"

namespace plimo::cache {

namespace fs = std::filesystem;

std::optional<Meta> load_entry(const fs::path& directory) {
  auto text = read_whole_file(directory / kMetaFile);
  if (!text) return std::nullopt;
  auto meta = parse_meta(*text);
  if (!meta) return std::nullopt;
  std::error_code error;
  const fs::path body = directory / kBodyFile;
  if (!fs::is_regular_file(body, error) || fs::file_size(body, error) != meta->size || error) return std::nullopt;
  return meta;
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

}  // namespace plimo::cache
