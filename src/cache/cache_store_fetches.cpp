// The fetch records of the store: admission, the budget check against the running byte count,
// the commit of a finished download and the end of a record.
#include <algorithm>
#include <system_error>

#include "cache/cache_store.hpp"
#include "cache/entry_files.hpp"

namespace plimo::cache {

namespace fs = std::filesystem;

// Sums the expected sizes of downloads not yet counted as stored. Committed records are skipped,
// since their bytes are already in stored_bytes; cancelled ones count until their record ends.
std::uint64_t CacheStore::pending_bytes_locked(const std::string& ns) const {
  std::uint64_t total = 0;
  for (const auto& [entry, record] : state_.fetches)
    if (entry.first == ns && !record.committed) total = saturating_add(total, record.expected_size);
  return total;
}

// The checks run from refusal to reuse to new work: closed window, repeated request id, removal
// under way, cached entry, running fetch, budget, then the limit on running fetches. A cached
// answer or a join therefore never meets the budget or the limit.
AdmissionOutcome CacheStore::admit_fetch(const AdmissionRequest& request, const StillOpen& window_open) {
  wait_until_repaired();
  const auto& [ns, key] = request.entry;
  // Read before the lock; it still stands if nothing changed entries in between.
  const std::uint64_t seen = changes_.load();
  std::optional<Meta> meta = load_unchecked(ns, key);

  std::unique_lock lock(state_mutex_);
  if (!window_open()) return {Admission::WindowClosed};
  for (const auto& [entry, record] : state_.fetches)
    for (const auto& subscriber : record.subscribers)
      if (subscriber.label == request.subscriber.label && subscriber.id == request.subscriber.id)
        return {Admission::DuplicateId};
  if (state_.removing.contains(request.entry)) return {Admission::Busy};
  // Usually the record read without the lock still stands, and the file is read under the lock
  // only when a commit or removal came in between.
  if (changes_.load() != seen) meta = load_unchecked(ns, key);

  if (meta) {
    const bool touched = refresh_access(*meta);
    AdmissionOutcome cached{Admission::Cached, entry_object_locked(ns, key, *meta)};
    // The answer already carries the new access time, so the slower file write can happen without
    // holding up other callers.
    lock.unlock();
    if (touched) write_record(entry_directory(ns, key), *meta);
    return cached;
  }

  if (auto running = state_.fetches.find(request.entry); running != state_.fetches.end()) {
    // A cancelled download keeps its record until it is settled, and a new subscriber would be
    // joining something about to stop.
    if (running->second.cancel->load()) return {Admission::Busy};
    running->second.subscribers.push_back(request.subscriber);
    return {Admission::Joined};
  }

  if (request.budget) {
    // An unknown size cannot be checked against a budget, so it is refused. Otherwise stored,
    // pending and requested bytes are added: 700 + 200 + 100 fits a budget of 1000, and one byte
    // more does not.
    if (request.expected_size == 0) return {Admission::Capacity};
    auto stored = state_.stored_bytes.find(ns);
    std::uint64_t total = stored == state_.stored_bytes.end() ? 0 : stored->second;
    total = saturating_add(saturating_add(total, pending_bytes_locked(ns)), request.expected_size);
    if (total > *request.budget) return {Admission::Capacity};
  }

  if (state_.fetches.size() >= contract::kMaxRunningFetches) return {Admission::TooMany};
  FetchRecord& record = state_.fetches[request.entry];
  record.subscribers.push_back(request.subscriber);
  record.expected_size = request.expected_size;
  // The flag is shared, so the download can go on polling it after the record is erased.
  return {Admission::Started, Json(), record.cancel};
}

void CacheStore::abandon_fetch(const EntryId& entry) {
  std::lock_guard lock(state_mutex_);
  state_.fetches.erase(entry);
}

std::vector<Subscriber> CacheStore::fetch_subscribers(const EntryId& entry) {
  std::lock_guard lock(state_mutex_);
  auto it = state_.fetches.find(entry);
  return it == state_.fetches.end() ? std::vector<Subscriber>{} : it->second.subscribers;
}

// Expects the record made by admission to be present still, and runs before settle_fetch erases
// it.
bool CacheStore::commit_fetch(const EntryId& entry, const fs::path& staging, const Meta& meta) {
  const auto& [ns, key] = entry;
  const fs::path target = entry_directory(ns, key);
  std::error_code ec;
  // What holds the name (an entry gone invalid, or one put there from outside) goes first.
  std::uint64_t replaced = 0;
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (auto old = load_unchecked(ns, key)) replaced = old->size;
    // Nothing has been counted yet, so a failure here leaves the byte totals as they were.
    if (!remove_entry_directory(target)) return false;
  }
  // Counted before the rename, so that a budget check in between counts it once, as stored or as
  // pending, never as neither.
  {
    std::lock_guard lock(state_mutex_);
    ++changes_;
    subtract_stored_locked(ns, replaced);
    add_stored_locked(ns, meta.size);
    state_.fetches[entry].committed = true;
  }
  fs::rename(staging, target, ec);
  if (!ec) return true;
  std::lock_guard lock(state_mutex_);
  // Only the new size is taken back. The replaced entry is already deleted, so its bytes stay
  // subtracted, and the record counts as pending again.
  subtract_stored_locked(ns, meta.size);
  state_.fetches[entry].committed = false;
  return false;
}

SettledFetch CacheStore::settle_fetch(const EntryId& entry, const std::optional<Meta>& stored) {
  SettledFetch settled;
  std::lock_guard lock(state_mutex_);
  auto it = state_.fetches.find(entry);
  if (it != state_.fetches.end()) {
    settled.subscribers = std::move(it->second.subscribers);
    state_.fetches.erase(it);
  }
  // With no subscriber left to tell, no object is built and no token is minted.
  if (stored && !settled.subscribers.empty()) settled.done = entry_object_locked(entry.first, entry.second, *stored);
  return settled;
}

bool CacheStore::withdraw(const std::string& label, const std::string& id) {
  std::lock_guard lock(state_mutex_);
  for (auto& [entry, record] : state_.fetches) {
    auto& subscribers = record.subscribers;
    auto it = std::find_if(subscribers.begin(), subscribers.end(),
                           [&](const Subscriber& s) { return s.label == label && s.id == id; });
    if (it == subscribers.end()) continue;
    subscribers.erase(it);
    // Cancelling only raises the flag; the record stays until the download ends. The first match
    // is enough, since admission refuses a label and id already in use.
    if (subscribers.empty()) record.cancel->store(true);
    return true;
  }
  return false;
}

std::vector<std::string> CacheStore::requests_of(const std::string& label) {
  std::vector<std::string> ids;
  std::lock_guard lock(state_mutex_);
  for (const auto& [entry, record] : state_.fetches)
    for (const auto& subscriber : record.subscribers)
      if (subscriber.label == label) ids.push_back(subscriber.id);
  return ids;
}

void CacheStore::cancel_all_fetches() {
  std::lock_guard lock(state_mutex_);
  for (auto& [entry, record] : state_.fetches) record.cancel->store(true);
}

std::size_t CacheStore::fetches_under_way() {
  std::lock_guard lock(state_mutex_);
  return state_.fetches.size();
}

}  // namespace plimo::cache
