// An entry's record as it stands on disk: valid only while the body beside it is a regular file
// of the size the record gives. The walk over a namespace's entries reads them the same way.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "cache/meta.hpp"

namespace plimo::cache {

std::optional<Meta> load_entry(const std::filesystem::path& directory);

// An entry's record with its body opened from the same folder, so that a removal or replacement
// of the entry in between cannot pair one entry's record with another's body.
struct OpenedEntry {
  std::optional<Meta> meta;          // empty: no valid entry
  std::optional<ReadOnlyFile> body;  // empty when the entry is valid but its body cannot be opened
};
OpenedEntry open_entry(const std::filesystem::path& directory);

// Calls `found(name, meta)` for every member of `ns_directory` whose name `wanted` accepts and
// that holds a valid entry, in directory order. Nothing happens when the directory cannot be
// listed; a read error ends the walk.
void for_each_entry(const std::filesystem::path& ns_directory, const std::function<bool(std::string_view)>& wanted,
                    const std::function<void(std::string name, Meta meta)>& found);

// Removes an entry's directory with all it holds; false when the entry's name still holds some of
// it (what was moved aside and could not be deleted goes with the next start's sweep). The body may
// still be open elsewhere (served to a page, read by Save-As): its readers keep reading what they
// opened, and the entry's name is free at once.
bool remove_entry_directory(const std::filesystem::path& directory);

}  // namespace plimo::cache
