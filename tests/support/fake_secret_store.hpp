// A secret store in memory: keeps entries by target name, counts the calls it gets and can be
// told to fail every call as an unreachable store or as a store that answers with an error.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.hpp"

namespace plimo::testing {

class FakeSecretStore : public platform::SecretStore {
 public:
  struct Entry {
    std::string user;
    std::string value;
  };

  platform::SecretRead read(const platform::SecretEntryName& name) override;
  platform::SecretOutcome write(const platform::SecretEntryName& name, std::string_view value) override;
  platform::SecretOutcome remove(const platform::SecretEntryName& name) override;

  // From now on every call answers with this status and error text (any but Ok and Absent).
  void fail_with(platform::SecretStatus status, std::string error);
  // Puts bytes in place as another program could have written them.
  void plant(const std::string& target, std::string bytes);

  std::optional<Entry> entry(const std::string& target) const;
  std::size_t calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::optional<platform::SecretOutcome> failure_;
  std::size_t calls_ = 0;
};

}  // namespace plimo::testing
