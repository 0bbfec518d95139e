/*
 * Keeps secrets through libsecret's blocking calls and turns each result into a store outcome.
 * Every call passes the one schema built in the constructor and looks items up by target; the user
 * name is only written along with them. After each call the error is checked first, since a null
 * or false result alone means that nothing matched. A GError goes through outcome_of(), which
 * takes it over, and failure_outcome(), which picks the status and the text.
 */
#include "platform/linux/secret_store.hpp"

#include <memory>

#include "platform/linux/glib/glib_ptr.hpp"

namespace plimo::linux_backend {
namespace {

// Secret Service items may hold any bytes; this type tells other programs they are text.
constexpr const char* kContentType = "text/plain";

struct SecretValueUnref {
  void operator()(SecretValue* value) const {
    if (value != nullptr) secret_value_unref(value);
  }
};
// libsecret keeps a value's bytes in memory that is never paged out and wipes them on release.
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// The domain is compared before the code, because codes are plain numbers that repeat between
// domains. A locked collection counts as unreachable too. G_DBUS_ERROR_SERVICE_UNKNOWN gives true
// and so NoAccess, while G_DBUS_ERROR_ACCESS_DENIED reaches the default and becomes StoreFailure.
bool service_unreachable(const GError& error) {
  // Every I/O error here comes from the connection to the bus, not from the store.
  if (error.domain == G_IO_ERROR) return true;
  if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_IS_LOCKED;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    // The bus could not start the service on demand.
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// For a remote error, "GDBus.Error:org.example.Failed: gone" becomes "org.example.Failed: gone":
// stripping the prefix keeps the name from appearing twice. Stripping edits the message in place,
// hence the copy of the const error.
std::string error_text(const GError& error) {
  if (GCharPtr remote{g_dbus_error_get_remote_error(&error)}) {
    GErrorPtr copy(g_error_copy(&error));
    g_dbus_error_strip_remote_error(copy.get());
    return std::string(remote.get()) + ": " + copy->message;
  }
  return std::string(g_quark_to_string(error.domain)) + " " + std::to_string(error.code) + ": " + error.message;
}

// Takes ownership of a non-null error and frees it on return; the caller must not touch the
// pointer afterwards.
platform::SecretOutcome outcome_of(GError* raw) {
  const GErrorPtr error(raw);
  return failure_outcome(*error);
}

}  // namespace

platform::SecretOutcome failure_outcome(const GError& error) {
  return {service_unreachable(error) ? platform::SecretStatus::NoAccess : platform::SecretStatus::StoreFailure,
          error_text(error)};
}

LinuxSecretStore::LinuxSecretStore(const std::string& app_identifier)
    : schema_name_(app_identifier + ".Secret"), schema_{} {
  // Points into schema_name_, which therefore has to be declared before schema_ and must not
  // change or move while the schema is in use.
  schema_.name = schema_name_.c_str();
  schema_.flags = SECRET_SCHEMA_NONE;
  schema_.attributes[0] = {kTargetAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  // The entries after this one stay zeroed by schema_{}, and the null name among them ends the
  // attribute list.
  schema_.attributes[1] = {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

platform::SecretRead LinuxSecretStore::read(const platform::SecretEntryName& name) {
  GError* error = nullptr;
  const SecretValuePtr value(
      secret_password_lookup_binary_sync(&schema_, nullptr, &error, kTargetAttribute, name.target.c_str(), nullptr));
  if (error != nullptr) return {outcome_of(error), {}};
  if (!value) return {{platform::SecretStatus::Absent, {}}, {}};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built from pointer and length, so zero bytes inside the value do not cut it short.
  return {{}, SecretText(std::string_view(bytes, length))};
}

// The size is passed explicitly, so the view need not be zero-terminated. An empty view may have a
// null data pointer and is replaced by a valid one of length zero.
platform::SecretOutcome LinuxSecretStore::write(const platform::SecretEntryName& name, std::string_view value) {
  // Copied once, into libsecret's wiped memory; nothing else here holds the value.
  const SecretValuePtr secret(
      secret_value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), kContentType));
  GError* error = nullptr;
  secret_password_store_binary_sync(&schema_, SECRET_COLLECTION_DEFAULT, name.target.c_str(), secret.get(), nullptr,
                                    &error, kTargetAttribute, name.target.c_str(), kUserAttribute,
                                    name.user.c_str(), nullptr);
  if (error != nullptr) return outcome_of(error);
  return {};
}

platform::SecretOutcome LinuxSecretStore::remove(const platform::SecretEntryName& name) {
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(&schema_, nullptr, &error, kTargetAttribute, name.target.c_str(), nullptr);
  if (error != nullptr) return outcome_of(error);
  if (!removed) return {platform::SecretStatus::Absent, {}};
  return {};
}

}  // namespace plimo::linux_backend
