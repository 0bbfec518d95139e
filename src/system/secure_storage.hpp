// "secure.get", "secure.set", "secure.delete": small secrets of the page kept in the system's
// secret store, one entry per key, named "<key>.<app identifier>" so the application's entries
// share a name space of their own. Nothing is kept in memory between calls.
#pragma once

#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "bridge/protocol.hpp"
#include "platform/secret_store.hpp"

namespace plimo::system {

class SecureStorage {
 public:
  SecureStorage(platform::SecretStore& store, std::string app_identifier)
      : store_(store), app_identifier_(std::move(app_identifier)) {}

  // Each returns the method's result or throws BridgeFailure.
  Json get(const Json& args);
  Json set(const Json& args);
  Json remove(const Json& args);

  // All three wait for the store, so they run on the blocking pool.
  void register_methods(Dispatcher& dispatcher);

 private:
  platform::SecretEntryName entry_for(const Json& args) const;

  platform::SecretStore& store_;
  std::string app_identifier_;
};

}  // namespace plimo::system
