#include "platform/windows/secret_store.hpp"

#include <windows.h>
#include <wincred.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/secret_text.hpp"
#include "config/app_config.hpp"
#include "base/utf16_text.hpp"

namespace plimo::windows_backend {
namespace {

using platform::SecretOutcome;
using platform::SecretStatus;

struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredentialFree>;

// Zeros the units as well as the length, spare capacity included.
void wipe_wide(std::wstring& text) {
  text.resize(text.capacity());
  wipe_bytes(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

// Names and values that are not UTF-8 cannot be handed to the store; the core's rules never let
// one through, so this is reported as the system would report it.
SecretOutcome untranslatable() { return credential_failure(ERROR_NO_UNICODE_TRANSLATION); }

// The blob's bytes as text: UTF-16 little-endian, whatever the byte order of the machine.
// Nothing for an odd length or an unpaired surrogate.
std::optional<std::string> decode_blob(const BYTE* blob, DWORD size) {
  if (size % 2 != 0) return std::nullopt;
  std::wstring units(size / 2, L'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<wchar_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  std::optional<std::string> text = utf8_from_utf16(units);
  wipe_wide(units);
  return text;
}

}  // namespace

std::string credential_error_text(unsigned long code) {
  switch (code) {
    case ERROR_INVALID_PARAMETER:
      return "Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS:
      return "Windows ERROR_INVALID_FLAGS";
    case ERROR_NOT_FOUND:
      return "Windows ERROR_NOT_FOUND";
    case ERROR_NO_SUCH_LOGON_SESSION:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_BAD_USERNAME:
      return "Windows ERROR_BAD_USERNAME";
    default:
      return "Windows error code " + std::to_string(code);
  }
}

SecretOutcome credential_failure(unsigned long code) {
  SecretStatus status = SecretStatus::StoreFailure;
  if (code == ERROR_NOT_FOUND) status = SecretStatus::Absent;
  if (code == ERROR_NO_SUCH_LOGON_SESSION) status = SecretStatus::NoAccess;
  return {status, credential_error_text(code)};
}

WindowsSecretStore::WindowsSecretStore()
    : comment_(*utf16_from_utf8(std::string(config::kPackageName) + " " + config::kVersion.text() +
                                " secure storage")) {}

platform::SecretRead WindowsSecretStore::read(const platform::SecretEntryName& name) {
  const std::optional<std::wstring> target = utf16_from_utf8(name.target);
  if (!target) return {untranslatable(), {}};
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &raw)) return {credential_failure(GetLastError()), {}};
  const CredentialPtr credential(raw);
  std::optional<std::string> text = decode_blob(credential->CredentialBlob, credential->CredentialBlobSize);
  // The record is freed by the system, which does not clear it first.
  if (credential->CredentialBlob != nullptr) wipe_bytes(credential->CredentialBlob, credential->CredentialBlobSize);
  if (!text) return {{SecretStatus::Undecodable, {}}, {}};
  platform::SecretRead result{{}, SecretText(*text)};
  wipe_string(*text);
  return result;
}

SecretOutcome WindowsSecretStore::write(const platform::SecretEntryName& name, std::string_view value) {
  std::optional<std::wstring> target = utf16_from_utf8(name.target);
  std::optional<std::wstring> user = utf16_from_utf8(name.user);
  std::optional<std::wstring> units = utf16_from_utf8(value);
  if (!target || !user || !units) return untranslatable();

  std::string blob(units->size() * 2, '\0');
  for (std::size_t i = 0; i < units->size(); ++i) {
    const auto unit = static_cast<std::uint16_t>((*units)[i]);
    blob[2 * i] = static_cast<char>(unit & 0xFF);
    blob[2 * i + 1] = static_cast<char>(unit >> 8);
  }
  wipe_wide(*units);

  wchar_t no_alias[] = L"";
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target->data();
  credential.Comment = comment_.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.empty() ? nullptr : reinterpret_cast<BYTE*>(blob.data());
  // Kept for the user on this machine and carried with a roaming profile, across log-ons.
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.TargetAlias = no_alias;
  credential.UserName = user->data();
  const bool written = CredWriteW(&credential, 0);
  const DWORD error = written ? ERROR_SUCCESS : GetLastError();
  wipe_string(blob);
  if (!written) return credential_failure(error);
  return {};
}

SecretOutcome WindowsSecretStore::remove(const platform::SecretEntryName& name) {
  const std::optional<std::wstring> target = utf16_from_utf8(name.target);
  if (!target) return untranslatable();
  if (!CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) return credential_failure(GetLastError());
  return {};
}

}  // namespace plimo::windows_backend
