#include "cache/cache_store.hpp"

#include <fstream>
#include <iterator>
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
  auto text = read_whole_file(directory / kMetaFile);
  if (!text) return std::nullopt;
  auto meta = parse_meta(*text);
  if (!meta) return std::nullopt;
  std::error_code ec;
  auto size = fs::file_size(directory / kBodyFile, ec);
  if (ec || size != meta->size) return std::nullopt;
  return meta;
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

std::string CacheStore::token_for_locked(const EntryId& id) {
  auto it = state_.tokens.find(id);
  if (it != state_.tokens.end()) return it->second;
  std::string token = uuid_v4_simple();
  state_.tokens.emplace(id, token);
  state_.entries_by_token.emplace(token, id);
  return token;
}

Json CacheStore::entry_object(const std::string& ns, const std::string& key, const Meta& meta) {
  std::string prefix;
  {
    std::lock_guard root_lock(root_mutex_);
    prefix = src_prefix_;
  }
  std::lock_guard lock(state_mutex_);
  return {{"key", key},
          {"size", meta.size},
          {"type", meta.type},
          {"createdAt", meta.created_at},
          {"lastAccessAt", meta.last_access_at},
          {"src", prefix + token_for_locked({ns, key})},
          {"inUse", in_use_locked(ns, key)}};
}

std::vector<Json> CacheStore::list(const std::string& ns) {
  std::vector<Json> out;
  if (!root()) return out;
  auto entries = members(namespace_directory(ns));
  if (!entries) return out;
  for (const auto& entry : *entries) {
    std::string key = entry.path().filename().string();
    if (!valid_key(key)) continue;
    if (auto meta = load_from(entry.path())) out.push_back(entry_object(ns, key, *meta));
  }
  return out;
}

std::uint64_t CacheStore::stored_bytes(const std::string& ns) const {
  if (!root()) return 0;
  auto entries = members(namespace_directory(ns));
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    if (auto meta = load_from(entry.path()))
      total = meta->size > UINT64_MAX - total ? UINT64_MAX : total + meta->size;
  }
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
