// The libsecret store against a real Secret Service. ctest runs the suite LinuxSecretStore inside
// tests/support/with-keyring.sh (a private session bus with an unlocked GNOME Keyring), the suite
// LinuxSecretStoreLockedTest in a session of its own, and the suite LinuxSecretStoreUnreachable on
// a bus where nothing provides the service and with no bus at all.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/secret_store.hpp"
#include "system/secure_storage.hpp"

namespace plimo::linux_backend {
namespace {

using platform::SecretStatus;

// Ends every target that entry() builds and, with ".Secret" appended, is the schema name expected
// on stored items.
constexpr const char* kAppId = "org.example.secrets-test";

// Frees the list nodes and drops one reference on each element, so an item taken out of an
// ItemList is valid only while that list lives.
struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

// The first field is the target, the second the user: entry("round") gives
// "round.org.example.secrets-test" and "round". The target always ends in kAppId, so names for
// another application have to be built by hand.
platform::SecretEntryName entry(const std::string& key) { return {key + "." + kAppId, key}; }

// Copies the full length of the view, zero bytes included, into a string that no longer depends on
// the read.
std::string text_of(const platform::SecretRead& read) { return std::string(read.value.view()); }

// Pairs the store under test with a direct libsecret handle on the same service, so a test can
// look at the stored items themselves instead of relying only on the store's own answers.
class LinuxSecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* raw = nullptr;
    // The error goes into its owning pointer straight after the call, so it is freed even when the
    // assertion leaves early. A fatal failure here keeps the test body from running with a null
    // service_.
    service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    ASSERT_EQ(error, nullptr) << error->message << " (run through tests/support/with-keyring.sh)";
  }

  // The items that hold `target`, as the Secret Service lists them.
  ItemList items_for(const std::string& target) {
    // The table has no destroy functions: it only borrows the attribute name and the characters of
    // `target`, which must stay alive until the search returns. The const_casts merely fit GLib's
    // untyped pointers.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>(kTargetAttribute), const_cast<char*>(target.c_str()));
    GError* raw = nullptr;
    // SECRET_SEARCH_ALL asks for every match; without it only one item would come back and a
    // duplicate would go unnoticed. No unlock flag is given, so locked items are listed too and
    // stay locked. No match is an empty (null) list, which g_list_length counts as 0.
    ItemList items(secret_service_search_sync(service_.get(), &store_.schema(), attributes,
                                              SECRET_SEARCH_ALL, nullptr, &raw));
    g_hash_table_unref(attributes);
    GErrorPtr error(raw);
    // Non-fatal because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    return items;
  }

  LinuxSecretStore store_{kAppId};
  GObjectPtr<SecretService> service_;
};

TEST_F(LinuxSecretStoreTest, ValuesComeBackByteForByte) {
  // Covers an empty value, four-byte UTF-8 sequences, an embedded zero byte and a longer value.
  // The explicit length 8 is 4 + 1 + 3: without it the string would end at the zero byte as
  // "with".
  const std::string values[] = {
      "plain",
      "",
      "密码 \xF0\x9F\x94\x91 \xF0\x9D\x84\x9E",
      std::string("with\0nul", 8),
      std::string(2048, 'x'),
  };
  // All values go under one entry, and neighbours differ, so a read that returned the previous
  // value would fail.
  for (const auto& value : values) {
    // Keeps the trace to 20 bytes, which matters for the value of 2048.
    SCOPED_TRACE(value.substr(0, 20));
    ASSERT_EQ(store_.write(entry("round"), value).status, SecretStatus::Ok);
    platform::SecretRead read = store_.read(entry("round"));
    ASSERT_EQ(read.outcome.status, SecretStatus::Ok) << read.outcome.error;
    EXPECT_EQ(text_of(read), value);
  }
}

TEST_F(LinuxSecretStoreTest, AbsentEntriesAreReportedAsAbsent) {
  EXPECT_EQ(store_.read(entry("never")).outcome.status, SecretStatus::Absent);
  // Removing what was never there has an answer of its own, distinct from both success and
  // failure.
  EXPECT_EQ(store_.remove(entry("never")).status, SecretStatus::Absent);

  ASSERT_EQ(store_.write(entry("gone"), "v").status, SecretStatus::Ok);
  EXPECT_EQ(store_.remove(entry("gone")).status, SecretStatus::Ok);
  EXPECT_EQ(store_.read(entry("gone")).outcome.status, SecretStatus::Absent);
  EXPECT_EQ(store_.remove(entry("gone")).status, SecretStatus::Absent);
  // Asks the service directly: the store could answer "absent" while an item was still filed.
  EXPECT_EQ(g_list_length(items_for(entry("gone").target).get()), 0u);
}

TEST_F(LinuxSecretStoreTest, WritingAgainReplacesTheOneItem) {
  ASSERT_EQ(store_.write(entry("again"), "first").status, SecretStatus::Ok);
  ASSERT_EQ(store_.write(entry("again"), "second").status, SecretStatus::Ok);
  EXPECT_EQ(text_of(store_.read(entry("again"))), "second");
  // The read alone could return "second" with the first item still beside it; the count rules that
  // out.
  EXPECT_EQ(g_list_length(items_for(entry("again").target).get()), 1u);
}

TEST_F(LinuxSecretStoreTest, KeysAndApplicationsHaveEntriesOfTheirOwn) {
  LinuxSecretStore other_app("org.example.other-app");
  // Same key as entry("shared") but the other application's target, so only the application part
  // keeps the two apart.
  const platform::SecretEntryName other_app_entry{std::string("shared.org.example.other-app"), "shared"};
  ASSERT_EQ(store_.write(entry("shared"), "ours").status, SecretStatus::Ok);
  ASSERT_EQ(store_.write(entry("shared2"), "ours too").status, SecretStatus::Ok);
  ASSERT_EQ(other_app.write(other_app_entry, "theirs").status, SecretStatus::Ok);
  EXPECT_EQ(text_of(store_.read(entry("shared"))), "ours");
  EXPECT_EQ(text_of(store_.read(entry("shared2"))), "ours too");
  EXPECT_EQ(text_of(other_app.read(other_app_entry)), "theirs");
  // "shared" is a prefix of "shared2" and also the other application's key; removing it must leave
  // both of those entries in place.
  EXPECT_EQ(store_.remove(entry("shared")).status, SecretStatus::Ok);
  EXPECT_EQ(text_of(other_app.read(other_app_entry)), "theirs");
  EXPECT_EQ(text_of(store_.read(entry("shared2"))), "ours too");
}

// What someone looking at the keyring sees: one item in the default collection, labelled with the
// target name, its attributes naming target, user and our schema.
TEST_F(LinuxSecretStoreTest, TheItemIsLabelledAndFiledAsDescribed) {
  // The key contains a dot, as the target does between key and application id; the user attribute
  // must still hold "looked.at" whole.
  const platform::SecretEntryName name = entry("looked.at");
  ASSERT_EQ(store_.write(name, "v").status, SecretStatus::Ok);
  ItemList items = items_for(name.target);
  ASSERT_EQ(g_list_length(items.get()), 1u);
  // Borrowed from `items`, which must outlive every use of `item` below.
  auto* item = static_cast<SecretItem*>(items->data);

  GCharPtr label(secret_item_get_label(item));
  EXPECT_STREQ(label.get(), name.target.c_str());
  // The caller owns this reference. The checks up to the unref are non-fatal, so it is released
  // even when one of them fails.
  GHashTable* attributes = secret_item_get_attributes(item);
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "target")), name.target.c_str());
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "user")), "looked.at");
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema")),
               (std::string(kAppId) + ".Secret").c_str());
  g_hash_table_unref(attributes);

  GError* raw = nullptr;
  GObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  GErrorPtr error(raw);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(collection, nullptr);
  const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
  const std::string item_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  // rfind with position 0 tests for a prefix. The added slash keeps a collection whose path merely
  // starts the same from matching: ".../a/" does not begin ".../ab/1".
  EXPECT_EQ(item_path.rfind(collection_path + "/", 0), 0u) << item_path << " not in " << collection_path;
}

// Calls reach the store from several threads of the blocking pool at once.
TEST_F(LinuxSecretStoreTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 5;
  // Sized before the threads start and never resized, and each thread writes only its own element,
  // so no lock is needed; the main thread reads them after the joins.
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &faults] {
      const auto name = entry("thread" + std::to_string(t));
      for (int round = 0; round < kRounds; ++round) {
        // Names thread and round, for example "value 3/4", so both another thread's answer and a
        // stale one from an earlier round are recognisable.
        const std::string value = "value " + std::to_string(t) + "/" + std::to_string(round);
        if (store_.write(name, value).status != SecretStatus::Ok) faults[t] += "write failed; ";
        platform::SecretRead read = store_.read(name);
        if (text_of(read) != value) faults[t] += "read " + text_of(read) + " for " + value + "; ";
      }
      if (store_.remove(name).status != SecretStatus::Ok) faults[t] += "remove failed; ";
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

// The default collection locked, and no one there to unlock it (with-keyring.sh leaves no display
// for a prompt): the entry exists, but a read that says "absent" would tell the page its user signed out.
class LinuxSecretStoreLockedTest : public LinuxSecretStoreTest {
 protected:
  void lock_default_collection() {
    GError* raw = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    GErrorPtr error(raw);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    // A one-element list on the stack that borrows the collection, so there is nothing to free.
    GList objects{collection.get(), nullptr, nullptr};
    const gint locked = secret_service_lock_sync(service_.get(), &objects, nullptr, nullptr, &raw);
    // `raw` is reused: it was still null after a successful lookup, so it now holds only the lock
    // call's error.
    error.reset(raw);
    ASSERT_EQ(error, nullptr) << error->message;
    // The call returns how many objects were locked; 0 without an error would leave the collection
    // open and make the test meaningless.
    ASSERT_EQ(locked, 1);
  }
};

TEST_F(LinuxSecretStoreLockedTest, EveryCallIsNoAccessWhileTheCollectionIsLocked) {
  // Has to come before the lock, since a write afterwards is itself expected to fail.
  ASSERT_EQ(store_.write(entry("kept"), "token").status, SecretStatus::Ok);
  lock_default_collection();

  struct Case {
    const char* what;
    platform::SecretOutcome outcome;
  };
  // The calls run in the order listed while the array is built, all of them after the lock; the
  // loop below only examines their outcomes.
  const Case cases[] = {
      {"read of a kept entry", store_.read(entry("kept")).outcome},
      {"read of an entry never written", store_.read(entry("never")).outcome},
      {"remove of a kept entry", store_.remove(entry("kept"))},
      {"remove of an entry never written", store_.remove(entry("never"))},
      {"write", store_.write(entry("new"), "v")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome.status, SecretStatus::NoAccess) << c.outcome.error;
    EXPECT_NE(c.outcome.error, "");
  }
  // Nothing was removed behind the answer.
  ItemList items = items_for(entry("kept").target);
  // The search also matches locked items, so the kept entry can be counted without unlocking
  // anything.
  EXPECT_EQ(g_list_length(items.get()), 1u);

  system::SecureStorage storage(store_, kAppId);
  for (const char* key : {"kept", "never"}) {
    try {
      // Must throw; reaching the next line means an answer was given, even if that answer was "no
      // such entry".
      storage.get(Json{{"key", key}});
      ADD_FAILURE() << "secure.get answered for " << key << " while the collection is locked";
    } catch (const BridgeFailure& failure) {
      EXPECT_EQ(failure.code(), "FAILED");
      EXPECT_EQ(failure.message().rfind("Couldn't access platform secure storage: ", 0), 0u) << failure.message();
    }
  }
}

// The keyring daemon restarts under a running program (a crash, a log-out of another session):
// libsecret's connection names a session the new daemon never opened.
TEST_F(LinuxSecretStoreTest, ADaemonRestartIsFollowed) {
  const char* start_keyring = std::getenv("PLIMO_START_KEYRING");
  ASSERT_NE(start_keyring, nullptr) << "run through ctest";
  ASSERT_EQ(store_.write(entry("across"), "restart").status, SecretStatus::Ok);

  // Borrowed from service_, so it is not released here.
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()));
  // Asks the bus itself, not the keyring, which process owns the secrets name. Any error,
  // including that the name has no owner, comes back as 0.
  auto owner_pid = [bus]() -> guint32 {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &raw);
    GErrorPtr error(raw);
    if (reply == nullptr) return 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
  };
  const guint32 daemon = owner_pid();
  // Also guards the kill below: process id 0 would signal the test's whole process group.
  ASSERT_NE(daemon, 0u);
  ASSERT_EQ(kill(static_cast<pid_t>(daemon), SIGTERM), 0);
  // Gone from the bus once its name has no owner; generous for a busy machine.
  for (int i = 0; i < 300 && owner_pid() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop also ends after 300 waits of 100 ms, about 30 seconds, so the name is checked once
  // more before a new daemon is started.
  ASSERT_EQ(owner_pid(), 0u) << "the keyring daemon did not leave the bus";
  ASSERT_EQ(std::system(start_keyring), 0);

  // The same store_ object is used across the restart, and its first call afterwards must already
  // succeed and find the value written before.
  platform::SecretRead read = store_.read(entry("across"));
  ASSERT_EQ(read.outcome.status, SecretStatus::Ok) << read.outcome.error;
  EXPECT_EQ(text_of(read), "restart");
  EXPECT_EQ(store_.write(entry("after"), "v").status, SecretStatus::Ok);
  EXPECT_EQ(store_.remove(entry("across")).status, SecretStatus::Ok);
}

// No Secret Service to talk to: every call is "no access", and the reply names it so.
TEST(LinuxSecretStoreUnreachable, EveryCallIsNoAccessWithTheStoresOwnText) {
  // Built without the fixture, whose SetUp demands a working service.
  LinuxSecretStore store(kAppId);
  const platform::SecretOutcome outcomes[] = {
      store.read(entry("k")).outcome,
      store.write(entry("k"), "v"),
      store.remove(entry("k")),
  };
  // ctest names the start of the text this environment must give.
  const char* expected = std::getenv("PLIMO_EXPECTED_STORE_ERROR");
  // Fatal, because the prefix search below must not be given a null pointer.
  ASSERT_NE(expected, nullptr) << "run through ctest";
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome.status, SecretStatus::NoAccess) << outcome.error;
    EXPECT_EQ(outcome.error.rfind(expected, 0), 0u) << outcome.error;
  }

  system::SecureStorage storage(store, kAppId);
  try {
    storage.get(Json{{"key", "k"}});
    ADD_FAILURE() << "secure.get succeeded without a store";
  } catch (const BridgeFailure& failure) {
    EXPECT_EQ(failure.code(), "FAILED");
    // The whole message is compared: the fixed prefix followed by exactly the text the store gave
    // for its own read of "k".
    EXPECT_EQ(failure.message(), "Couldn't access platform secure storage: " + outcomes[0].error);
  }
}

}  // namespace
}  // namespace plimo::linux_backend
