/*
 * Maps three bridge methods onto the platform's secret store. Each call derives the entry name
 * from its "key" argument, performs one store operation and turns the outcome into a result or a
 * BridgeFailure. An absent entry is not an error for the page: get answers null and remove
 * succeeds. Secrets cross the bridge as text, so what is read back must be valid UTF-8.
 */
#include "system/secure_storage.hpp"

#include "base/utf8.hpp"

namespace plimo::system {
namespace {

constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";
constexpr std::string_view kStoreFailure = "Platform secure storage failure: ";
constexpr std::string_view kNotFound = "No matching entry found in secure storage";
constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";

// Turns a failed store outcome into the reply's failure; Absent is the caller's to handle first.
BridgeFailure store_failure(const platform::SecretOutcome& outcome) {
  switch (outcome.status) {
    case platform::SecretStatus::NoAccess:
      return failed(std::string(kNoAccess) + outcome.error);
    case platform::SecretStatus::Absent:
      return failed(std::string(kNotFound));
    case platform::SecretStatus::Undecodable:
      return failed(std::string(kNotUtf8));
    // get and set throw just for outcomes other than Ok, and remove returns on Ok, so this label
    // completes the switch rather than serving a case they reach.
    case platform::SecretStatus::Ok:
    case platform::SecretStatus::StoreFailure:
      break;
  }
  return failed(std::string(kStoreFailure) + outcome.error);
}

}  // namespace

// For the key "token" and the identifier "app.id" the pair is {"token.app.id", "token"}. All three
// methods must build names here, or a stored secret would not be found again.
platform::SecretEntryName SecureStorage::entry_for(const Json& args) const {
  // A secret's key keeps the request-id rule.
  const std::string name = Args(args).required_text("key", contract::kRequestId);
  return {name + "." + app_identifier_, name};
}

Json SecureStorage::get(const Json& args) {
  const platform::SecretEntryName entry = entry_for(args);
  platform::SecretRead read = store_.read(entry);
  // Tested before the general failure check, which would otherwise turn a missing secret into an
  // error.
  if (read.outcome.status == platform::SecretStatus::Absent) return nullptr;
  if (read.outcome.status != platform::SecretStatus::Ok) throw store_failure(read.outcome);
  // The store may hold bytes that set did not write, and a JSON string has to be UTF-8.
  if (!is_strict_utf8(read.value.view())) throw failed(std::string(kNotUtf8));
  return std::string(read.value.view());
}

Json SecureStorage::set(const Json& args) {
  const platform::SecretEntryName entry = entry_for(args);
  const std::string text = Args(args).required_text("value", contract::kSecretValue);
  // UTF-16 takes two bytes per unit, and characters beyond U+FFFF take two units: "a" counts 2
  // bytes and an emoji such as U+1F600 counts 4. A value exactly at the limit is accepted, and a
  // longer one never reaches the store.
  if (2 * utf16_length(text) > contract::kMaxStoredUtf16Bytes)
    throw failed("Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                 std::to_string(contract::kMaxStoredUtf16Bytes) + " chars");
  const platform::SecretOutcome outcome = store_.write(entry, text);
  if (outcome.status != platform::SecretStatus::Ok) throw store_failure(outcome);
  return nullptr;
}

Json SecureStorage::remove(const Json& args) {
  const platform::SecretEntryName entry = entry_for(args);
  const platform::SecretOutcome outcome = store_.remove(entry);
  // Removing is repeatable: a second call for the same key finds nothing and still succeeds.
  if (outcome.status == platform::SecretStatus::Ok || outcome.status == platform::SecretStatus::Absent) return nullptr;
  throw store_failure(outcome);
}

// The handlers capture `this`, so this object must outlive the dispatcher's use of them.
void SecureStorage::register_methods(Dispatcher& dispatcher) {
  dispatcher.add_method("secure.get", RunOn::BlockingPool, [this](const MethodCall& call) { return get(call.args); });
  dispatcher.add_method("secure.set", RunOn::BlockingPool, [this](const MethodCall& call) { return set(call.args); });
  dispatcher.add_method("secure.delete", RunOn::BlockingPool,
                        [this](const MethodCall& call) { return remove(call.args); });
}

}  // namespace plimo::system
