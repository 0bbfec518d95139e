// The system's store of secrets: one entry per target name, holding one value. The core decides
// names and rules; a backend only reads, writes and removes entries.
#pragma once

#include <string>
#include <string_view>

#include "base/secret_text.hpp"

namespace plimo::platform {

// An entry is found by its target name alone; the user name is kept beside it for people who
// look at the store with the system's tools.
struct SecretEntryName {
  std::string target;
  std::string user;
};

enum class SecretStatus {
  Ok,
  // No entry with this target name (reading and removing).
  Absent,
  // The store cannot be reached at all: no service, no session, no bus.
  NoAccess,
  // The store answered with an error.
  StoreFailure,
  // (Reading.) The entry holds something that is no text in the store's own encoding, such as
  // UTF-16 cut in the middle of a unit; stores that keep bytes as they are never say so.
  Undecodable,
};

struct SecretOutcome {
  SecretStatus status = SecretStatus::Ok;
  // For NoAccess and StoreFailure: the store's error as a readable text (never the value).
  std::string error;
};

struct SecretRead {
  SecretOutcome outcome;
  // When the outcome is Ok: the stored bytes as they are, or, from a store that keeps text in an
  // encoding of its own, the text in UTF-8.
  SecretText value;
};

// Every call blocks until the store has answered; callers keep them off the user-interface thread.
// Calls may come from several threads at once.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretRead read(const SecretEntryName& name) = 0;
  // Creates the entry or replaces the one with the same target name.
  virtual SecretOutcome write(const SecretEntryName& name, std::string_view value) = 0;
  // Absent when there was nothing to remove.
  virtual SecretOutcome remove(const SecretEntryName& name) = 0;
};

}  // namespace plimo::platform
