// The content cache on disk: one directory per entry (body + meta.json) grouped in namespaces,
// plus the in-memory state of this run (fetch records, entry tokens, pin sets). The shared state
// object of the cache. Lock order: state lock, then root lock; no file is touched under the root
// lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/cache_rules.hpp"
#include "cache/meta.hpp"
#include "bridge/protocol.hpp"

namespace plimo::cache {

using EntryId = std::pair<std::string, std::string>;  // (namespace, key)

// The two files of an entry's directory.
inline constexpr const char* kBodyFile = "body";
inline constexpr const char* kMetaFile = "meta.json";

struct EntryIdHash {
  std::size_t operator()(const EntryId& id) const {
    const std::size_t ns = std::hash<std::string>{}(id.first);
    return ns ^ (std::hash<std::string>{}(id.second) + 0x9e3779b97f4a7c15ull + (ns << 6) + (ns >> 2));
  }
};

// A valid entry as a walk of its namespace finds it.
struct StoredEntry {
  std::string key;
  Meta meta;
};

// What a listing of one namespace amounts to.
struct NamespaceTally {
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
};

struct Subscriber {
  std::string label;
  std::string id;
};

struct FetchRecord {
  std::vector<Subscriber> subscribers;
  // Written under the state lock, read by the download thread without it.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t expected_size = 0;
};

// Everything guarded by the state lock.
struct CacheState {
  std::map<EntryId, FetchRecord> fetches;
  std::unordered_map<EntryId, std::string, EntryIdHash> tokens;
  std::unordered_map<std::string, EntryId> entries_by_token;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> pins;  // (label, ns) -> keys
};

class CacheStore {
 public:
  using Clock = std::function<std::uint64_t()>;
  explicit CacheStore(Clock now_ms);

  // Creates and repairs the root, then records it with the prefix of entries' `src` URLs. Empty
  // on success, else the error.
  std::string initialize(const std::filesystem::path& root, std::string src_prefix = std::string(kSrcPrefix));

  std::filesystem::path namespace_directory(const std::string& ns) const;
  std::filesystem::path entry_directory(const std::string& ns, const std::string& key) const;
  std::filesystem::path body_path(const std::string& ns, const std::string& key) const {
    return entry_directory(ns, key) / kBodyFile;
  }
  std::optional<std::filesystem::path> root() const;

  std::optional<Meta> load(const std::string& ns, const std::string& key) const;
  // Loads, then rewrites lastAccessAt when more than a minute old (write errors ignored).
  std::optional<Meta> load_and_touch(const std::string& ns, const std::string& key);
  // Takes the state lock itself.
  Json entry_object(const std::string& ns, const std::string& key, const Meta& meta);
  // Entry objects of the valid entries, in directory order.
  std::vector<Json> list(const std::string& ns);
  // The count and byte sum of the entries list(ns) would show, without building their objects;
  // it mints their tokens as a listing does.
  NamespaceTally tally(const std::string& ns);
  // Sum of sizes of every valid (meta.json, body) pair among the namespace's members.
  std::uint64_t stored_bytes(const std::string& ns) const;
  void drop_pin_sets(const std::string& label);
  // The entry a token names, if any.
  std::optional<EntryId> resolve_token(const std::string& token);

  // The state lock and what it guards. The *_locked operations expect it held.
  std::unique_lock<std::mutex> lock_state() { return std::unique_lock(state_mutex_); }
  CacheState& state() { return state_; }
  bool in_use_locked(const std::string& ns, const std::string& key) const;
  // Built in the same hold that saw the entry or settled its fetch, so a removal can only come
  // after and takes the token with it.
  Json entry_object_locked(const std::string& ns, const std::string& key, const Meta& meta);
  // Deletes the entry directory; on success forgets its token.
  bool remove_entry_locked(const std::string& ns, const std::string& key);

  std::uint64_t now_ms() const { return now_(); }

  static constexpr std::uint64_t kTouchInterval = 60'000;
  static constexpr std::size_t kIndicesPerHold = 64;

 private:
  void record_root(const std::filesystem::path& root, std::string src_prefix);
  std::optional<Meta> load_from(const std::filesystem::path& directory) const;
  // The valid entries among the namespace's members, in directory order; with `keys_only`, only
  // members named by the key rule.
  std::vector<StoredEntry> scan(const std::string& ns, bool keys_only) const;
  std::string src_prefix() const;
  const std::string& token_for_locked(const EntryId& id);
  // Runs `each` for the indices 0 to count - 1 under the state lock, taken once per
  // kIndicesPerHold indices: few acquisitions for a large namespace, yet never held long
  // against the scheme server's token lookups.
  void for_each_locked(std::size_t count, const std::function<void(std::size_t)>& each);

  Clock now_;
  mutable std::mutex root_mutex_;
  std::optional<std::filesystem::path> root_;
  std::string src_prefix_;
  std::mutex state_mutex_;
  CacheState state_;
};

}  // namespace plimo::cache
