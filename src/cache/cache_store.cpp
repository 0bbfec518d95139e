#include "cache/cache_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/file_io.hpp"
#include "base/random_id.hpp"
#include "cache/cache_rules.hpp"

namespace plimo::cache {

namespace fs = std::filesystem;

namespace {

bool is_real_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The member names of a directory, or nothing when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> members(const fs::path& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return std::nullopt;
  std::vector<fs::directory_entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

// The record of the entry directory `directory`, named relative to the open directory `at` (or
// as a full path with AT_FDCWD), when its body matches it. Names relative to the namespace keep
// the kernel from walking the whole root path twice for every entry of a listing.
std::optional<Meta> load_entry_at(int at, std::string directory) {
  const std::size_t length = directory.size();
  directory += '/';
  directory += kMetaFile;
  auto file = ReadOnlyFile::open_at(at, directory.c_str());
  if (!file) return std::nullopt;
  auto text = read_whole(*file);
  if (!text) return std::nullopt;
  auto meta = parse_meta(*text);
  if (!meta) return std::nullopt;
  directory.resize(length + 1);
  directory += kBodyFile;
  struct stat body {};
  if (::fstatat(at, directory.c_str(), &body, 0) != 0 || !S_ISREG(body.st_mode) ||
      static_cast<std::uint64_t>(body.st_size) != meta->size)
    return std::nullopt;
  return meta;
}

// Calls `each(at, name)` for every member of `directory` but "." and "..", with `at` the open
// directory the name is relative to. Nothing happens when it cannot be listed; a read error ends
// the walk.
template <class Each>
void for_each_member(const fs::path& directory, Each&& each) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* member = ::readdir(listing)) {
    const std::string_view name = member->d_name;
    if (name != "." && name != "..") each(::dirfd(listing), name);
  }
  ::closedir(listing);
}

// Members in the order the page sees them (ascending names), each node placed at the end.
Json entry_json(StoredEntry entry, std::string src, bool in_use) {
  Json object(Json::value_t::object);
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace_hint(members.end(), "createdAt", entry.meta.created_at);
  members.emplace_hint(members.end(), "inUse", in_use);
  members.emplace_hint(members.end(), "key", std::move(entry.key));
  members.emplace_hint(members.end(), "lastAccessAt", entry.meta.last_access_at);
  members.emplace_hint(members.end(), "size", entry.meta.size);
  members.emplace_hint(members.end(), "src", std::move(src));
  members.emplace_hint(members.end(), "type", std::move(entry.meta.type));
  return object;
}

}  // namespace

CacheStore::CacheStore(Clock now_ms) : now_(std::move(now_ms)) {}

std::string CacheStore::initialize(const fs::path& root, std::string src_prefix) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return "cannot create the cache root " + root.string() + ": " + ec.message();
  auto top = members(root);
  if (!top) return "cannot list the cache root " + root.string();

  // Staging directories left by an interrupted fetch, under any directory of the root.
  for (const auto& member : *top) {
    if (!is_real_directory(member)) continue;
    if (auto inner = members(member.path()))
      for (const auto& staged : *inner)
        if (staged.path().filename().string().starts_with(".part-")) remove_quietly(staged.path());
  }
  {
    std::lock_guard lock(root_mutex_);
    root_ = root;
    src_prefix_ = std::move(src_prefix);
  }
  top = members(root);
  if (!top) return "cannot list the cache root " + root.string();
  for (const auto& member : *top) {
    std::string ns = member.path().filename().string();
    if (!is_real_directory(member) || !valid_namespace(ns)) continue;
    auto entries = members(member.path());
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (!valid_key(entry.path().filename().string())) continue;
      if (!load_from(entry.path())) remove_quietly(entry.path());
    }
  }
  return {};
}

std::optional<fs::path> CacheStore::root() const {
  std::lock_guard lock(root_mutex_);
  return root_;
}

fs::path CacheStore::namespace_directory(const std::string& ns) const {
  std::lock_guard lock(root_mutex_);
  return root_.value_or(fs::path()) / ns;
}

fs::path CacheStore::entry_directory(const std::string& ns, const std::string& key) const {
  std::lock_guard lock(root_mutex_);
  return root_.value_or(fs::path()) / ns / key;
}

std::optional<Meta> CacheStore::load_from(const fs::path& directory) const {
  return load_entry_at(AT_FDCWD, directory.string());
}

std::optional<Meta> CacheStore::load(const std::string& ns, const std::string& key) const {
  if (!root()) return std::nullopt;
  return load_from(entry_directory(ns, key));
}

std::optional<Meta> CacheStore::load_and_touch(const std::string& ns, const std::string& key) {
  if (!root()) return std::nullopt;
  const fs::path directory = entry_directory(ns, key);
  auto meta = load_from(directory);
  if (!meta) return std::nullopt;
  const std::uint64_t now = now_();
  const std::uint64_t elapsed = now > meta->last_access_at ? now - meta->last_access_at : 0;
  if (now == 0 || elapsed <= kTouchInterval) return meta;
  meta->last_access_at = now;
  const fs::path scratch = directory / (".meta-" + uuid_v4());
  if (write_file_synced(scratch, serialize_meta(*meta))) {
    std::error_code ignored;
    fs::rename(scratch, directory / kMetaFile, ignored);
  }
  std::error_code ignored;
  fs::remove(scratch, ignored);
  return meta;
}

const std::string& CacheStore::token_for_locked(const EntryId& id) {
  auto it = state_.tokens.find(id);
  if (it == state_.tokens.end()) {
    it = state_.tokens.emplace(id, uuid_v4_simple()).first;
    state_.entries_by_token.emplace(it->second, id);
  }
  return it->second;
}

std::string CacheStore::src_prefix() const {
  std::lock_guard lock(root_mutex_);
  return src_prefix_;
}

Json CacheStore::entry_object(const std::string& ns, const std::string& key, const Meta& meta) {
  std::string src = src_prefix();
  bool in_use = false;
  {
    std::lock_guard lock(state_mutex_);
    src += token_for_locked({ns, key});
    in_use = in_use_locked(ns, key);
  }
  return entry_json({key, meta}, std::move(src), in_use);
}

void CacheStore::for_each_locked(std::size_t count, const std::function<void(std::size_t)>& each) {
  for (std::size_t start = 0; start < count; start += kIndicesPerHold) {
    std::lock_guard lock(state_mutex_);
    for (std::size_t i = start; i < std::min(count, start + kIndicesPerHold); ++i) each(i);
  }
}

std::vector<StoredEntry> CacheStore::scan(const std::string& ns, bool keys_only) const {
  std::vector<StoredEntry> found;
  if (!root()) return found;
  for_each_member(namespace_directory(ns), [&](int at, std::string_view name) {
    if (keys_only && !valid_key(name)) return;
    std::string key(name);
    if (auto meta = load_entry_at(at, key)) found.push_back({std::move(key), std::move(*meta)});
  });
  return found;
}

std::vector<Json> CacheStore::list(const std::string& ns) {
  std::vector<StoredEntry> found = scan(ns, true);
  const std::string prefix = src_prefix();
  std::vector<std::string> sources(found.size(), prefix);
  std::vector<char> in_use(found.size());
  for_each_locked(found.size(), [&](std::size_t i) {
    sources[i] += token_for_locked({ns, found[i].key});
    in_use[i] = in_use_locked(ns, found[i].key);
  });
  std::vector<Json> out;
  out.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i)
    out.push_back(entry_json(std::move(found[i]), std::move(sources[i]), in_use[i] != 0));
  return out;
}

NamespaceTally CacheStore::tally(const std::string& ns) {
  const std::vector<StoredEntry> found = scan(ns, true);
  NamespaceTally tally;
  for_each_locked(found.size(), [&](std::size_t i) { token_for_locked({ns, found[i].key}); });
  for (const StoredEntry& entry : found) {
    tally.bytes = saturating_add(tally.bytes, entry.meta.size);
    ++tally.count;
  }
  return tally;
}

std::uint64_t CacheStore::stored_bytes(const std::string& ns) const {
  std::uint64_t total = 0;
  for (const StoredEntry& entry : scan(ns, false)) total = saturating_add(total, entry.meta.size);
  return total;
}

void CacheStore::drop_pin_sets(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  auto it = state_.pins.lower_bound({label, std::string()});
  while (it != state_.pins.end() && it->first.first == label) it = state_.pins.erase(it);
}

std::optional<EntryId> CacheStore::resolve_token(const std::string& token) {
  std::lock_guard lock(state_mutex_);
  auto it = state_.entries_by_token.find(token);
  if (it == state_.entries_by_token.end()) return std::nullopt;
  return it->second;
}

bool CacheStore::in_use_locked(const std::string& ns, const std::string& key) const {
  for (const auto& [owner, keys] : state_.pins)
    if (owner.second == ns && keys.contains(key)) return true;
  return false;
}

bool CacheStore::remove_entry_locked(const std::string& ns, const std::string& key) {
  if (!root()) return false;
  const fs::path directory = entry_directory(ns, key);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(directory, ec))) return false;
  fs::remove_all(directory, ec);
  if (ec) return false;
  auto it = state_.tokens.find({ns, key});
  if (it != state_.tokens.end()) {
    state_.entries_by_token.erase(it->second);
    state_.tokens.erase(it);
  }
  return true;
}

}  // namespace plimo::cache
