// The content cache on disk: one directory per entry (body + meta.json) grouped in namespaces,
// plus the in-memory state of this run (fetch records, entry tokens, pin sets, removals under way,
// stored bytes). The one owner of that state and of its lock. Lock order: state lock, then root
// lock; no file is touched under the root lock, and the state lock is never held across a walk or
// a delete of a namespace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fair_mutex.hpp"
#include "base/status.hpp"
#include "cache/cache_rules.hpp"
#include "cache/entry_files.hpp"
#include "cache/meta.hpp"
#include "bridge/protocol.hpp"

namespace plimo::cache {

using EntryId = std::pair<std::string, std::string>;  // (namespace, key)

// The two files of an entry's directory.
inline constexpr const char* kBodyFile = "body";
inline constexpr const char* kMetaFile = "meta.json";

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

// What fetch admission decided.
enum class Admission { Cached, Joined, Started, WindowClosed, DuplicateId, Busy, Capacity, TooMany };

struct AdmissionRequest {
  EntryId entry;
  Subscriber subscriber;
  std::uint64_t expected_size = 0;  // 0: not given
  std::optional<std::uint64_t> budget;
};

struct AdmissionOutcome {
  Admission decision = Admission::Started;
  Json done;  // Cached: the entry object
  // Started: the new record's cancel flag, which the download polls.
  std::shared_ptr<std::atomic<bool>> cancel;
};

// The subscribers of a fetch that ended, and the entry object of what it stored, if it stored one.
struct SettledFetch {
  std::vector<Subscriber> subscribers;
  std::optional<Json> done;
};

class CacheStore {
 public:
  using Clock = std::function<std::uint64_t()>;
  // Asked with the state lock held; it must not wait for the user-interface thread, which may be
  // waiting for that lock to release a window.
  using StillOpen = std::function<bool()>;

  explicit CacheStore(Clock now_ms);
  // Stops start-up repair where it is and waits for it.
  ~CacheStore();
  CacheStore(const CacheStore&) = delete;
  CacheStore& operator=(const CacheStore&) = delete;

  // Creates the root and records it with the prefix of entries' `src` URLs, then repairs the store
  // in the background (staging leftovers and invalid entries go, each namespace's stored bytes are
  // counted). Every operation on entries waits for that repair, so a window can appear while a
  // large cache is still being checked.
  Status initialize(const std::filesystem::path& root, std::string src_prefix = std::string(kSrcPrefix));
  void wait_until_repaired();

  std::filesystem::path namespace_directory(const std::string& ns) const;
  std::filesystem::path entry_directory(const std::string& ns, const std::string& key) const;
  std::filesystem::path body_path(const std::string& ns, const std::string& key) const {
    return entry_directory(ns, key) / kBodyFile;
  }
  std::optional<std::filesystem::path> root() const;

  std::optional<Meta> load(const std::string& ns, const std::string& key);
  // Loads, then rewrites lastAccessAt when more than a minute old (write errors ignored).
  std::optional<Meta> load_and_touch(const std::string& ns, const std::string& key);
  // Finds and touches the entry, and opens its body from the very folder its record was read from.
  OpenedEntry open_body(const std::string& ns, const std::string& key);
  Json entry_object(const std::string& ns, const std::string& key, const Meta& meta);
  // Entry objects of the valid entries, in directory order.
  std::vector<Json> list(const std::string& ns);
  // The count and byte sum of the entries list(ns) would show, without building their objects;
  // it mints their tokens as a listing does.
  NamespaceTally tally(const std::string& ns);
  // The entry a token names, if any; none while the entry is being removed.
  std::optional<EntryId> resolve_token(const std::string& token);

  // Replaces the window's pin set of `ns`; false (nothing stored) when the window is gone.
  bool set_pins(const std::string& label, const std::string& ns, std::set<std::string> keys,
                const StillOpen& window_open);
  void drop_pin_sets(const std::string& label);
  // Deletes each listed entry that is neither pinned nor being fetched; returns how many went.
  // The state lock is held only to claim a few entries and to settle them, never across the
  // deletes, so lookups, pins and window releases go on meanwhile.
  std::uint64_t remove_entries(const std::string& ns, const std::vector<std::string>& keys);
  // remove_entries for the keys of the namespace's valid entries. Their tokens would go with them,
  // so none is minted, and no entry object is built.
  std::uint64_t clear(const std::string& ns);

  // Fetch records. Admission answers a cached entry, joins a running fetch or records a new one.
  AdmissionOutcome admit_fetch(const AdmissionRequest& request, const StillOpen& window_open);
  // A recorded fetch whose download could not start.
  void abandon_fetch(const EntryId& entry);
  std::vector<Subscriber> fetch_subscribers(const EntryId& entry);
  // Gives the complete staging folder the entry's name (replacing what was there) and counts it
  // in its namespace's stored bytes; false when it could not.
  bool commit_fetch(const EntryId& entry, const std::filesystem::path& staging, const Meta& meta);
  // Ends the record; `stored` is what commit_fetch stored, if anything.
  SettledFetch settle_fetch(const EntryId& entry, const std::optional<Meta>& stored);
  // Withdraws one subscriber; a record left without any is cancelled. False when none matched.
  bool withdraw(const std::string& label, const std::string& id);
  std::vector<std::string> requests_of(const std::string& label);
  void cancel_all_fetches();
  // Records not yet settled, cancelled ones included: their download threads still run.
  std::size_t fetches_under_way();

  std::uint64_t now_ms() const { return now_(); }

  static constexpr std::uint64_t kTouchInterval = 60'000;
  static constexpr std::size_t kIndicesPerHold = 64;

 private:
  struct FetchRecord {
    std::vector<Subscriber> subscribers;
    // Written under the state lock, read by the download thread without it.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t expected_size = 0;
    // Its entry is counted in the namespace's stored bytes.
    bool committed = false;
  };

  // Everything guarded by the state lock.
  struct State {
    std::map<EntryId, FetchRecord> fetches;
    // Ordered maps: a hash table's rehash of every token would hold the lock for milliseconds.
    std::map<EntryId, std::string> tokens;
    std::map<std::string, EntryId> entries_by_token;
    std::map<std::pair<std::string, std::string>, std::set<std::string>> pins;  // (label, ns) -> keys
    // Claimed by a removal: no fetch starts for them and their tokens answer nothing.
    std::set<EntryId> removing;
    // Bytes of the valid entries of each namespace, counted by repair and kept by commits and
    // removals: the budget check needs no walk of the namespace.
    std::unordered_map<std::string, std::uint64_t> stored_bytes;
  };

  void record_root(const std::filesystem::path& root, std::string src_prefix);
  void repair();
  // A root is recorded and the namespace is a folder of the store's own, not a link.
  bool namespace_readable(const std::string& ns) const;
  std::optional<Meta> load_unchecked(const std::string& ns, const std::string& key) const;
  // Moves lastAccessAt to now when it is more than a touch interval old; true when it moved.
  bool refresh_access(Meta& meta) const;
  // Replaces the entry's record (errors ignored: the old record stays).
  static void write_record(const std::filesystem::path& directory, const Meta& meta);
  // The valid entries among the namespace's key-named members, in directory order.
  std::vector<StoredEntry> scan(const std::string& ns) const;
  std::string src_prefix() const;
  // Deletes the entry's folder (a link in the namespace's place leads to no entry).
  bool delete_entry(const std::string& ns, const std::string& key) const;
  bool in_use_locked(const std::string& ns, const std::string& key) const;
  const std::string& token_for_locked(const EntryId& id);
  Json entry_object_locked(const std::string& ns, const std::string& key, const Meta& meta);
  void forget_token_locked(const EntryId& id);
  std::uint64_t pending_bytes_locked(const std::string& ns) const;
  void add_stored_locked(const std::string& ns, std::uint64_t bytes);
  void subtract_stored_locked(const std::string& ns, std::uint64_t bytes);
  // Runs `each` for the indices 0 to count - 1 under the state lock, taken once per
  // kIndicesPerHold indices: few acquisitions for a large namespace, yet never held long
  // against the scheme server's token lookups.
  void for_each_locked(std::size_t count, const std::function<void(std::size_t)>& each);

  Clock now_;
  mutable std::mutex root_mutex_;
  std::optional<std::filesystem::path> root_;
  std::string src_prefix_;
  // Fair: the bulk operations take it in many short holds, and a lookup must get its turn.
  FairMutex state_mutex_;
  State state_;
  // Moves, under the state lock, whenever removals or commits have changed entries on disk, so
  // that admission can read a record without the lock and tell whether it may still stand.
  std::atomic<std::uint64_t> changes_{0};

  std::mutex repair_mutex_;
  std::condition_variable repaired_signal_;
  bool repaired_ = true;
  std::atomic<bool> repaired_fast_{true};
  std::atomic<bool> stopping_{false};
  // Last: the repair uses everything above.
  std::thread repair_thread_;
};

}  // namespace plimo::cache
