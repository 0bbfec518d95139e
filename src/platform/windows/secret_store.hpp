// Secrets in the Windows Credential Manager: one generic credential per target name, the value
// kept as UTF-16 little-endian without a terminating zero, persisted for the user across log-ons.
#pragma once

#include <string>

#include "platform/secret_store.hpp"

namespace plimo::windows_backend {

class WindowsSecretStore : public platform::SecretStore {
 public:
  WindowsSecretStore();

  platform::SecretRead read(const platform::SecretEntryName& name) override;
  platform::SecretOutcome write(const platform::SecretEntryName& name, std::string_view value) override;
  platform::SecretOutcome remove(const platform::SecretEntryName& name) override;

  // Written into every entry, for people who look at the store: names the program and its version.
  const std::wstring& comment() const { return comment_; }

 private:
  std::wstring comment_;
};

// What a failed Credential Manager call's last error means: ERROR_NOT_FOUND is an absent entry,
// ERROR_NO_SUCH_LOGON_SESSION a store out of reach, anything else a store failure.
platform::SecretOutcome credential_failure(unsigned long code);
// "Windows ERROR_NOT_FOUND" for the codes the Credential Manager documents, else "Windows error
// code " and the number.
std::string credential_error_text(unsigned long code);

}  // namespace plimo::windows_backend
