/*
 * Keeps cache entries as folders under one root and serves lookups, listings, pins and removals on
 * them. Initialization records the root and starts a repair pass that clears leftovers and counts
 * stored bytes; the public calls that load, list, pin or remove entries wait for it. They then
 * combine metadata read from disk with tokens, pins and byte counts held in shared memory. Helpers
 * ending in _locked expect the state lock to be held already, except for_each_locked, which takes
 * it itself. Bulk calls hold that lock in short batches and leave their disk work outside it.
 */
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

// The directory test follows links, so a link to a folder passes it; the second test is what turns
// such links away.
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
  // Only a failure to open the directory gives nothing. A failure while advancing ends the loop,
  // and the names read so far are returned.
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
  // The end hint makes each insertion cheap only while the names are added in ascending order, so
  // a new member belongs at its sorted place.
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

CacheStore::~CacheStore() {
  // Set before the join, so that repair leaves its loops early instead of finishing a large cache.
  // The join must come before any member is destroyed, since repair uses them.
  stopping_ = true;
  if (repair_thread_.joinable()) repair_thread_.join();
}

// Nothing is recorded unless the root can be both created and listed. The root is recorded before
// the thread starts because repair dereferences it at once. One successful call per store:
// assigning over a thread that is still joinable ends the program.
Status CacheStore::initialize(const fs::path& root, std::string src_prefix) {
  if (std::error_code ec = make_private_folders(root))
    return Status::failure("cannot create the cache root " + utf8_from_path(root) + ": " + ec.message());
  if (!members(root)) return Status::failure("cannot list the cache root " + utf8_from_path(root));
  record_root(root, std::move(src_prefix));
  {
    // Both flags start out true, so a store that was never initialized does not block its callers.
    // They are lowered before the thread exists; lowered later, they could overwrite the end of a
    // quick repair and leave callers waiting forever.
    std::lock_guard lock(repair_mutex_);
    repaired_ = false;
    repaired_fast_ = false;
  }
  try {
    repair_thread_ = std::thread([this] { repair(); });
  } catch (const std::system_error&) {
    repair();  // no thread to spare: the window waits, but the store is sound
  }
  return {};
}

void CacheStore::wait_until_repaired() {
  // Once repair is done, callers take no lock here. The acquire pairs with the release store in
  // repair, so whoever passes also sees what repair wrote before it.
  if (repaired_fast_.load(std::memory_order_acquire)) return;
  std::unique_lock lock(repair_mutex_);
  repaired_signal_.wait(lock, [this] { return repaired_; });
}

// Works in two passes: staging folders go first, from every real directory of the root, then each
// accepted namespace has its entries checked and its bytes summed. It holds the state lock only to
// store a finished sum.
void CacheStore::repair() {
  const fs::path root = *this->root();
  std::error_code link_error;
  // The store never makes a link: one in the root's place leads to a folder someone else keeps,
  // whose folders only look like namespaces and entries. It is used, but nothing in it is
  // deleted by repair; what is not valid there still counts as absent.
  const bool linked_root = fs::is_symlink(fs::symlink_status(root, link_error));
  auto top = members(root);
  if (top && !linked_root) {
    // Staging directories left by an interrupted fetch, under any directory of the root.
    for (const auto& member : *top) {
      if (stopping_ || !is_real_directory(member)) continue;
      if (auto inner = members(member.path()))
        for (const auto& staged : *inner)
          if (utf8_from_path(staged.path().filename()).starts_with(".part-")) remove_quietly(staged.path());
    }
  }
  for (const auto& member : top.value_or(std::vector<fs::directory_entry>{})) {
    if (stopping_) break;
    const std::string ns = utf8_from_path(member.path().filename());
    // Folders whose names are not valid namespaces are neither counted nor cleaned of entries;
    // only the staging pass above reaches into them.
    if (!contract::kNamespace.accepts(ns)) continue;
    if (!is_real_directory(member)) {
      // Removed alone, as a fetch removes a linked entry it replaces; a fetch then makes the folder.
      std::error_code ec;
      if (!linked_root && member.is_symlink(ec)) fs::remove(member.path(), ec);
      continue;
    }
    auto entries = members(member.path());
    if (!entries) continue;
    std::uint64_t stored = 0;
    for (const auto& entry : *entries) {
      if (stopping_) break;
      // An entry that loads adds its size. One that does not is deleted only if its name is a
      // valid key, so files with other names stay.
      if (auto meta = load_entry(entry.path()))
        stored = saturating_add(stored, meta->size);
      else if (!linked_root && contract::kEntryKey.accepts(utf8_from_path(entry.path().filename())))
        remove_quietly(entry.path());
    }
    std::lock_guard lock(state_mutex_);
    state_.stored_bytes[ns] = stored;
  }
  std::lock_guard lock(repair_mutex_);
  // Reached after an early stop too, so that waiting callers are released. The plain flag changes
  // under the mutex the waiters check it with, otherwise a wake-up could be missed.
  repaired_ = true;
  repaired_fast_.store(true, std::memory_order_release);
  repaired_signal_.notify_all();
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

// Asked anew by each lookup, scan and delete, since the folder may be replaced by a link while the
// program runs.
bool CacheStore::namespace_readable(const std::string& ns) const {
  return root() && real_folder(namespace_directory(ns));
}

// Does not wait for repair. Callers such as remove_entries and admit_fetch have waited already.
std::optional<Meta> CacheStore::load_unchecked(const std::string& ns, const std::string& key) const {
  if (!namespace_readable(ns)) return std::nullopt;
  return load_entry(entry_directory(ns, key));
}

std::optional<Meta> CacheStore::load(const std::string& ns, const std::string& key) {
  wait_until_repaired();
  return load_unchecked(ns, key);
}

bool CacheStore::refresh_access(Meta& meta) const {
  const std::uint64_t now = now_();
  // A clock set back gives an elapsed time of 0 instead of a wrapped huge one. With the 60,000 ms
  // interval, a last access at 1,000,000 stays as it is at 1,060,000 and moves at 1,060,001.
  const std::uint64_t elapsed = now > meta.last_access_at ? now - meta.last_access_at : 0;
  if (now == 0 || elapsed <= kTouchInterval) return false;
  meta.last_access_at = now;
  return true;
}

void CacheStore::write_record(const fs::path& directory, const Meta& meta) {
  // The random name keeps two simultaneous touches of one entry from writing the same scratch
  // file. The removal at the end clears it if a step failed.
  const fs::path scratch = directory / (".meta-" + uuid_v4());
  if (write_file_synced(scratch, serialize_meta(meta))) replace_file(scratch, directory / kMetaFile);
  std::error_code ignored;
  fs::remove(scratch, ignored);
}

std::optional<Meta> CacheStore::load_and_touch(const std::string& ns, const std::string& key) {
  auto meta = load(ns, key);
  if (meta && refresh_access(*meta)) write_record(entry_directory(ns, key), *meta);
  return meta;
}

OpenedEntry CacheStore::open_body(const std::string& ns, const std::string& key) {
  wait_until_repaired();
  if (!namespace_readable(ns)) return {};
  const fs::path directory = entry_directory(ns, key);
  OpenedEntry opened = open_entry(directory);
  if (opened.meta && refresh_access(*opened.meta)) write_record(directory, *opened.meta);
  return opened;
}

// Mints a token on first use and returns the same one until it is forgotten. Both maps are filled
// together, so each token leads back to its entry. The reference stays valid while the token
// exists, as other insertions do not move map elements.
const std::string& CacheStore::token_for_locked(const EntryId& id) {
  auto it = state_.tokens.find(id);
  if (it == state_.tokens.end()) {
    it = state_.tokens.emplace(id, uuid_v4_simple()).first;
    state_.entries_by_token.emplace(it->second, id);
  }
  return it->second;
}

void CacheStore::forget_token_locked(const EntryId& id) {
  auto it = state_.tokens.find(id);
  if (it == state_.tokens.end()) return;
  // The reverse entry goes first, because its key is read through the iterator that the next line
  // invalidates.
  state_.entries_by_token.erase(it->second);
  state_.tokens.erase(it);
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
  // Reading the prefix takes the root lock while the state lock is held, which is the permitted
  // order.
  return entry_json({key, meta}, src_prefix() + token_for_locked({ns, key}), in_use_locked(ns, key));
}

void CacheStore::for_each_locked(std::size_t count, const std::function<void(std::size_t)>& each) {
  // With 64 indices per hold, a count of 150 runs as 0-63, 64-127 and 128-149 in three holds; a
  // count of 0 takes no lock. The callback runs inside the hold, so it should stay short and leave
  // files alone.
  for (std::size_t start = 0; start < count; start += kIndicesPerHold) {
    std::lock_guard lock(state_mutex_);
    for (std::size_t i = start; i < std::min(count, start + kIndicesPerHold); ++i) each(i);
  }
}

std::vector<StoredEntry> CacheStore::scan(const std::string& ns) const {
  std::vector<StoredEntry> found;
  if (!namespace_readable(ns)) return found;
  for_each_entry(
      namespace_directory(ns), [](std::string_view name) { return contract::kEntryKey.accepts(name); },
      [&found](std::string key, Meta meta) { found.push_back({std::move(key), std::move(meta)}); });
  return found;
}

std::vector<Json> CacheStore::list(const std::string& ns) {
  wait_until_repaired();
  std::vector<StoredEntry> found = scan(ns);
  // Read once before the batches, so the root lock is not taken for each entry. Tokens are then
  // appended under the state lock, and the objects are built after it is released.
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
  wait_until_repaired();
  const std::vector<StoredEntry> found = scan(ns);
  NamespaceTally tally;
  for_each_locked(found.size(), [&](std::size_t i) { token_for_locked({ns, found[i].key}); });
  for (const StoredEntry& entry : found) {
    tally.bytes = saturating_add(tally.bytes, entry.meta.size);
    ++tally.count;
  }
  return tally;
}

std::optional<EntryId> CacheStore::resolve_token(const std::string& token) {
  std::lock_guard lock(state_mutex_);
  auto it = state_.entries_by_token.find(token);
  if (it == state_.entries_by_token.end() || state_.removing.contains(it->second)) return std::nullopt;
  return it->second;
}

bool CacheStore::in_use_locked(const std::string& ns, const std::string& key) const {
  // Pins are kept per window and namespace, so every window's set for this namespace counts: one
  // window pinning the key is enough.
  for (const auto& [owner, keys] : state_.pins)
    if (owner.second == ns && keys.contains(key)) return true;
  return false;
}

bool CacheStore::set_pins(const std::string& label, const std::string& ns, std::set<std::string> keys,
                          const StillOpen& window_open) {
  wait_until_repaired();
  std::lock_guard lock(state_mutex_);
  // Under the same lock as a closing window's drop_pin_sets, so a pin cannot outlive its window.
  if (!window_open()) return false;
  // Replaces the earlier set rather than adding to it, so an empty set unpins all that this window
  // held in the namespace.
  state_.pins[{label, ns}] = std::move(keys);
  return true;
}

void CacheStore::drop_pin_sets(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  // Keys sort by label first and the empty string sorts before any namespace, so this finds the
  // label's first set and the rest follow it directly.
  auto it = state_.pins.lower_bound({label, std::string()});
  while (it != state_.pins.end() && it->first.first == label) it = state_.pins.erase(it);
}

bool CacheStore::delete_entry(const std::string& ns, const std::string& key) const {
  if (!namespace_readable(ns)) return false;
  const fs::path directory = entry_directory(ns, key);
  std::error_code ec;
  // Looks at the name itself, so a broken link still counts as present. A missing entry gives
  // false and is not counted as removed.
  if (!fs::exists(fs::symlink_status(directory, ec))) return false;
  return remove_entry_directory(directory);
}

std::uint64_t CacheStore::remove_entries(const std::string& ns, const std::vector<std::string>& keys) {
  wait_until_repaired();
  std::uint64_t removed = 0;
  for (std::size_t start = 0; start < keys.size(); start += kIndicesPerHold) {
    const std::size_t end = std::min(keys.size(), start + kIndicesPerHold);
    // Claimed under the lock: pinned and fetching entries stay, and a claimed one can neither be
    // fetched anew nor looked up until it is settled.
    std::vector<EntryId> claimed;
    {
      std::lock_guard lock(state_mutex_);
      for (std::size_t i = start; i < end; ++i) {
        EntryId id{ns, keys[i]};
        // The insert comes last, so pinned or fetching entries are never marked. It fails when
        // another removal, or a repeat of the key in this batch, has already claimed the entry.
        if (in_use_locked(ns, keys[i]) || state_.fetches.contains(id) || !state_.removing.insert(id).second) continue;
        claimed.push_back(std::move(id));
      }
    }
    // Deleted without it.
    std::vector<std::uint64_t> freed(claimed.size());
    std::vector<char> gone(claimed.size());
    for (std::size_t i = 0; i < claimed.size(); ++i) {
      // The size is read before the delete, because the record goes with the folder. An entry
      // without a valid record frees 0 bytes.
      const auto meta = load_unchecked(ns, claimed[i].second);
      freed[i] = meta ? meta->size : 0;
      gone[i] = delete_entry(ns, claimed[i].second);
    }
    // Settled under it again.
    std::lock_guard lock(state_mutex_);
    // Tells an admission that read an entry's record before this delete to read it again.
    ++changes_;
    for (std::size_t i = 0; i < claimed.size(); ++i) {
      state_.removing.erase(claimed[i]);
      // An entry that could not be deleted loses its claim but keeps its token and its counted
      // bytes.
      if (!gone[i]) continue;
      forget_token_locked(claimed[i]);
      subtract_stored_locked(ns, freed[i]);
      ++removed;
    }
  }
  return removed;
}

std::uint64_t CacheStore::clear(const std::string& ns) {
  wait_until_repaired();
  std::vector<std::string> keys;
  // Only entries valid at the time of this scan are removed; one stored afterwards stays.
  for (StoredEntry& entry : scan(ns)) keys.push_back(std::move(entry.key));
  return remove_entries(ns, keys);
}

void CacheStore::add_stored_locked(const std::string& ns, std::uint64_t bytes) {
  std::uint64_t& stored = state_.stored_bytes[ns];
  stored = saturating_add(stored, bytes);
}

void CacheStore::subtract_stored_locked(const std::string& ns, std::uint64_t bytes) {
  std::uint64_t& stored = state_.stored_bytes[ns];
  // Stops at 0: taking 800 from 500 leaves 0, where a wrapped value would make every later budget
  // check fail.
  stored = stored > bytes ? stored - bytes : 0;
}

}  // namespace plimo::cache
