#include "cache/cache_store.hpp"

#include <algorithm>
#include <system_error>

#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "base/private_folders.hpp"
#include "base/random_id.hpp"
#include "cache/cache_rules.hpp"
#include "cache/entry_files.hpp"

namespace plimo::cache {

namespace fs = std::filesystem;

namespace {

bool is_real_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// A namespace is a folder the store made: one that is a link leads to folders that are not the
// cache's, so nothing is read, counted or deleted through it.
bool real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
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
  if (std::error_code ec = make_private_folders(root))
    return "cannot create the cache root " + utf8_from_path(root) + ": " + ec.message();
  auto top = members(root);
  if (!top) return "cannot list the cache root " + utf8_from_path(root);
  std::error_code link_error;
  if (fs::is_symlink(fs::symlink_status(root, link_error))) {
    // The store never makes a link: one in the root's place leads to a folder someone else keeps,
    // whose folders only look like namespaces and entries. It is used, but nothing in it is
    // deleted by repair; what is not valid there still counts as absent.
    record_root(root, std::move(src_prefix));
    return {};
  }

  // Staging directories left by an interrupted fetch, under any directory of the root.
  for (const auto& member : *top) {
    if (!is_real_directory(member)) continue;
    if (auto inner = members(member.path()))
      for (const auto& staged : *inner)
        if (utf8_from_path(staged.path().filename()).starts_with(".part-")) remove_quietly(staged.path());
  }
  record_root(root, std::move(src_prefix));
  top = members(root);
  if (!top) return "cannot list the cache root " + utf8_from_path(root);
  for (const auto& member : *top) {
    std::string ns = utf8_from_path(member.path().filename());
    if (!valid_namespace(ns)) continue;
    if (!is_real_directory(member)) {
      // Removed alone, as a fetch removes a linked entry it replaces; a fetch then makes the folder.
      std::error_code ec;
      if (member.is_symlink(ec)) fs::remove(member.path(), ec);
      continue;
    }
    auto entries = members(member.path());
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (!valid_key(utf8_from_path(entry.path().filename()))) continue;
      if (!load_from(entry.path())) remove_quietly(entry.path());
    }
  }
  return {};
}

void CacheStore::record_root(const fs::path& root, std::string src_prefix) {
  std::lock_guard lock(root_mutex_);
  root_ = root;
  src_prefix_ = std::move(src_prefix);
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
  return load_entry(directory);
}

std::optional<Meta> CacheStore::load(const std::string& ns, const std::string& key) const {
  if (!root() || !real_folder(namespace_directory(ns))) return std::nullopt;
  return load_from(entry_directory(ns, key));
}

std::optional<Meta> CacheStore::load_and_touch(const std::string& ns, const std::string& key) {
  if (!root() || !real_folder(namespace_directory(ns))) return std::nullopt;
  const fs::path directory = entry_directory(ns, key);
  auto meta = load_from(directory);
  if (!meta) return std::nullopt;
  const std::uint64_t now = now_();
  const std::uint64_t elapsed = now > meta->last_access_at ? now - meta->last_access_at : 0;
  if (now == 0 || elapsed <= kTouchInterval) return meta;
  meta->last_access_at = now;
  const fs::path scratch = directory / (".meta-" + uuid_v4());
  if (write_file_synced(scratch, serialize_meta(*meta))) replace_file(scratch, directory / kMetaFile);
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
  std::lock_guard lock(state_mutex_);
  return entry_object_locked(ns, key, meta);
}

Json CacheStore::entry_object_locked(const std::string& ns, const std::string& key, const Meta& meta) {
  return entry_json({key, meta}, src_prefix() + token_for_locked({ns, key}), in_use_locked(ns, key));
}

void CacheStore::for_each_locked(std::size_t count, const std::function<void(std::size_t)>& each) {
  for (std::size_t start = 0; start < count; start += kIndicesPerHold) {
    std::lock_guard lock(state_mutex_);
    for (std::size_t i = start; i < std::min(count, start + kIndicesPerHold); ++i) each(i);
  }
}

std::vector<StoredEntry> CacheStore::scan(const std::string& ns, bool keys_only) const {
  std::vector<StoredEntry> found;
  if (!root() || !real_folder(namespace_directory(ns))) return found;
  for_each_entry(
      namespace_directory(ns), [keys_only](std::string_view name) { return !keys_only || valid_key(name); },
      [&found](std::string key, Meta meta) { found.push_back({std::move(key), std::move(meta)}); });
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
  if (!root() || !real_folder(namespace_directory(ns))) return false;
  const fs::path directory = entry_directory(ns, key);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(directory, ec))) return false;
  if (!remove_entry_directory(directory)) return false;
  auto it = state_.tokens.find({ns, key});
  if (it != state_.tokens.end()) {
    state_.entries_by_token.erase(it->second);
    state_.tokens.erase(it);
  }
  return true;
}

}  // namespace plimo::cache
