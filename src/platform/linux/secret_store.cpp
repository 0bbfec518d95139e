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

// Said by a service that no longer knows the connection libsecret keeps (the daemon restarted,
// or left the bus): a new connection may well succeed.
bool connection_is_stale(const GError& error) {
  if (error.domain == G_IO_ERROR) return error.code == G_IO_ERROR_CLOSED;
  if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_NO_SUCH_OBJECT;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
      return true;
    default: {
      // The session libsecret opened lives in the daemon that answered it.
      GCharPtr remote{g_dbus_error_get_remote_error(&error)};
      return remote && g_str_has_suffix(remote.get(), ".NoSession");
    }
  }
}

// libsecret answers "nothing, no error" for items it could not unlock; found locked, they are
// the store out of reach, not an absent entry.
platform::SecretOutcome locked() {
  return {platform::SecretStatus::NoAccess,
          "org.freedesktop.Secret.Error.IsLocked: the keyring that holds the entry is locked"};
}

struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributeTable = std::unique_ptr<GHashTable, HashTableUnref>;

// Borrows the strings; the table must not outlive them.
AttributeTable attributes_of(const std::string& target, const std::string* user) {
  AttributeTable table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>(kTargetAttribute), const_cast<char*>(target.c_str()));
  if (user != nullptr)
    g_hash_table_insert(table.get(), const_cast<char*>(kUserAttribute), const_cast<char*>(user->c_str()));
  return table;
}

// One try of an operation on one connection to the service.
class Attempt {
 public:
  explicit Attempt(SecretService* service) : service_(service) {}

  SecretService* service() const { return service_; }
  bool stale() const { return stale_; }

  platform::SecretOutcome failed(GError* raw) {
    const GErrorPtr error(raw);
    stale_ = connection_is_stale(*error);
    return failure_outcome(*error);
  }

  // The items that hold `target`, unlocked where the service can (it may ask the user). Their
  // secrets are loaded when `load_secrets`.
  ItemList find(const SecretSchema& schema, const std::string& target, bool load_secrets, GError** error) {
    const AttributeTable attributes = attributes_of(target, nullptr);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                      (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    return ItemList(secret_service_search_sync(service_, &schema, attributes.get(), flags, nullptr, error));
  }

  // Whether the items found for an entry can be used: Ok when they can, Absent when there are
  // none, NoAccess when one stayed locked or, with none found, the default collection is locked
  // (where a locked item may keep its attributes hidden).
  platform::SecretOutcome usable(GList* items) {
    for (GList* item = items; item != nullptr; item = item->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(item->data))) return locked();
    if (items != nullptr) return {};
    GError* error = nullptr;
    const GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return failed(error);
    if (collection && secret_collection_get_locked(collection.get())) return locked();
    return {platform::SecretStatus::Absent, {}};
  }

 private:
  SecretService* service_;
  bool stale_ = false;
};

platform::SecretOutcome& outcome_of(platform::SecretOutcome& outcome) { return outcome; }
platform::SecretOutcome& outcome_of(platform::SecretRead& read) { return read.outcome; }

// Runs `operation` on libsecret's shared connection to the service and, when the service answered
// that the connection is stale, once more on a new one.
template <class Result, class Operation>
Result on_service(Operation operation) {
  for (int tries = 0;; ++tries) {
    GError* raw = nullptr;
    const GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    Attempt attempt(service.get());
    Result result{};
    if (!service)
      outcome_of(result) = attempt.failed(raw);
    else
      result = operation(attempt);
    if (!attempt.stale() || tries == 1) return result;
    secret_service_disconnect();
  }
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
  return on_service<platform::SecretRead>([&](Attempt& attempt) -> platform::SecretRead {
    GError* error = nullptr;
    const ItemList items = attempt.find(schema_, name.target, true, &error);
    if (error != nullptr) return {attempt.failed(error), {}};
    if (platform::SecretOutcome state = attempt.usable(items.get()); state.status != platform::SecretStatus::Ok)
      return {std::move(state), {}};
    const SecretValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(items->data)));
    if (!value) return {{platform::SecretStatus::StoreFailure, "the service gave no secret for the entry"}, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {{}, SecretText(std::string_view(bytes, length))};
  });
}

platform::SecretOutcome LinuxSecretStore::write(const platform::SecretEntryName& name, std::string_view value) {
  // Copied once, into libsecret's wiped memory; nothing else here holds the value.
  const SecretValuePtr secret(
      secret_value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), kContentType));
  return on_service<platform::SecretOutcome>([&](Attempt& attempt) -> platform::SecretOutcome {
    const AttributeTable attributes = attributes_of(name.target, &name.user);
    GError* error = nullptr;
    secret_service_store_sync(attempt.service(), &schema_, attributes.get(), SECRET_COLLECTION_DEFAULT,
                              name.target.c_str(), secret.get(), nullptr, &error);
    if (error != nullptr) return attempt.failed(error);
    return {};
  });
}

platform::SecretOutcome LinuxSecretStore::remove(const platform::SecretEntryName& name) {
  return on_service<platform::SecretOutcome>([&](Attempt& attempt) -> platform::SecretOutcome {
    GError* error = nullptr;
    const ItemList items = attempt.find(schema_, name.target, false, &error);
    if (error != nullptr) return attempt.failed(error);
    if (platform::SecretOutcome state = attempt.usable(items.get()); state.status != platform::SecretStatus::Ok)
      return state;
    for (GList* item = items.get(); item != nullptr; item = item->next) {
      secret_item_delete_sync(static_cast<SecretItem*>(item->data), nullptr, &error);
      if (error != nullptr) return attempt.failed(error);
    }
    return {};
  });
}

}  // namespace plimo::linux_backend
