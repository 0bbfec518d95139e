/*
 * Keeps secrets in memory in place of the system's store, guarded by one mutex. The program's
 * calls are counted and can all be made to fail, while the test plants and inspects entries by a
 * way that does neither.
 */
#include "support/fake_secret_store.hpp"

namespace plimo::testing {

platform::SecretRead FakeSecretStore::read(const platform::SecretEntryName& name) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so failed calls are included.
  ++calls_;
  if (failure_) return {*failure_, {}};
  auto found = entries_.find(name.target);
  // A missing entry has a status of its own, apart from a configured failure.
  if (found == entries_.end()) return {{platform::SecretStatus::Absent, {}}, {}};
  return {{}, SecretText(found->second.value)};
}

platform::SecretOutcome FakeSecretStore::write(const platform::SecretEntryName& name, std::string_view value) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_) return *failure_;
  // Keyed by target alone: a write for the same target with another user replaces the entry.
  entries_[name.target] = {name.user, std::string(value)};
  return {};
}

platform::SecretOutcome FakeSecretStore::remove(const platform::SecretEntryName& name) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_) return *failure_;
  // erase returns how many entries went, so 0 means there was nothing to remove.
  if (entries_.erase(name.target) == 0) return {platform::SecretStatus::Absent, {}};
  return {};
}

void FakeSecretStore::fail_with(platform::SecretStatus status, std::string error) {
  std::lock_guard lock(mutex_);
  // Applies to later calls as well; stored entries are left as they are.
  failure_ = platform::SecretOutcome{status, std::move(error)};
}

void FakeSecretStore::plant(const std::string& target, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Works even while failures are set, and takes bytes that write() need not have produced.
  entries_[target] = {"", std::move(bytes)};
}

std::optional<FakeSecretStore::Entry> FakeSecretStore::entry(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(target);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::size_t FakeSecretStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace plimo::testing
