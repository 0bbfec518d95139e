// Secrets in the Secret Service (GNOME Keyring, KWallet...) through libsecret: one item per
// target name in the default collection, labelled with the target name and carrying the
// attributes "target" and "user" under a schema named after the application. An entry in a
// locked keyring that the user does not unlock is out of reach (NoAccess), never absent; a
// connection the service no longer knows (its daemon restarted) is replaced and the call tried
// once more. Toolkit-free.
#pragma once

#include <libsecret/secret.h>

#include <string>

#include "platform/secret_store.hpp"

namespace plimo::linux_backend {

inline constexpr const char* kTargetAttribute = "target";
inline constexpr const char* kUserAttribute = "user";

class LinuxSecretStore : public platform::SecretStore {
 public:
  // The schema is named "<app identifier>.Secret".
  explicit LinuxSecretStore(const std::string& app_identifier);
  LinuxSecretStore(const LinuxSecretStore&) = delete;
  LinuxSecretStore& operator=(const LinuxSecretStore&) = delete;

  platform::SecretRead read(const platform::SecretEntryName& name) override;
  platform::SecretOutcome write(const platform::SecretEntryName& name, std::string_view value) override;
  platform::SecretOutcome remove(const platform::SecretEntryName& name) override;

  const SecretSchema& schema() const { return schema_; }

 private:
  std::string schema_name_;
  SecretSchema schema_;
};

// A failed libsecret call as a store outcome: NoAccess when the service cannot be reached (no bus,
// nobody owns the service's name, the connection broke) or keeps its items locked; StoreFailure
// otherwise. The text names the error (its D-Bus name, else its GLib domain and code) and its
// message.
platform::SecretOutcome failure_outcome(const GError& error);

}  // namespace plimo::linux_backend
