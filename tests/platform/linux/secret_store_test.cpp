// The libsecret store against a real Secret Service. ctest runs the suite LinuxSecretStore inside
// tests/support/with-keyring.sh (a private session bus with an unlocked GNOME Keyring), and the
// suite LinuxSecretStoreUnreachable on a bus where nothing provides the service and with no bus
// at all.
#include <gtest/gtest.h>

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

// Each fixture test writes through LinuxSecretStore and checks the result from one or both of two
// sides: the store's own read and remove, or a separate libsecret connection that searches the
// service for the raw items. The store object is new for each test, but the keyring outlives it,
// so the tests keep apart by using different keys. The last test runs without the fixture, whose
// setup needs a reachable service, and follows the error up through SecureStorage.
constexpr const char* kAppId = "org.example.secrets-test";

// Drops the reference held on each item, then frees the list nodes. An empty result is a null
// GList, for which unique_ptr doesn't call this at all.
struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

// The target joins key and application: entry("round") has the target
// "round.org.example.secrets-test" and the key "round".
platform::SecretEntryName entry(const std::string& key) { return {key + "." + kAppId, key}; }

std::string text_of(const platform::SecretRead& read) { return std::string(read.value.view()); }

class LinuxSecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* raw = nullptr;
    service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    // The message is evaluated only when the assertion fails, so a null error is never
    // dereferenced. A failure here also keeps the test body from running with a null service_.
    ASSERT_EQ(error, nullptr) << error->message << " (run through tests/support/with-keyring.sh)";
  }

  // The items that hold `target`, as the Secret Service lists them.
  ItemList items_for(const std::string& target) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table is made without free functions and only borrows both strings, so target has to
    // outlive the search. The casts satisfy GLib's untyped pointers; nothing writes through them.
    g_hash_table_insert(attributes, const_cast<char*>(kTargetAttribute), const_cast<char*>(target.c_str()));
    GError* raw = nullptr;
    // Without SECRET_SEARCH_ALL the search stops at the first match, and a duplicate item would go
    // uncounted.
    ItemList items(secret_service_search_sync(service_.get(), &store_.schema(), attributes,
                                              SECRET_SEARCH_ALL, nullptr, &raw));
    g_hash_table_unref(attributes);
    GErrorPtr error(raw);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    return items;
  }

  LinuxSecretStore store_{kAppId};
  GObjectPtr<SecretService> service_;
};

TEST_F(LinuxSecretStoreTest, ValuesComeBackByteForByte) {
  // All values go under one key, so each later one also has to replace its predecessor. The empty
  // string must come back as Ok with no bytes, not as Absent. The length 8 keeps the zero byte and
  // the "nul" after it; without it the string would end after "with".
  const std::string values[] = {
      "plain",
      "",
      "密码 \xF0\x9F\x94\x91 \xF0\x9D\x84\x9E",
      std::string("with\0nul", 8),
      std::string(2048, 'x'),
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.substr(0, 20));
    ASSERT_EQ(store_.write(entry("round"), value).status, SecretStatus::Ok);
    platform::SecretRead read = store_.read(entry("round"));
    ASSERT_EQ(read.outcome.status, SecretStatus::Ok) << read.outcome.error;
    EXPECT_EQ(text_of(read), value);
  }
}

TEST_F(LinuxSecretStoreTest, AbsentEntriesAreReportedAsAbsent) {
  // Holds only as long as no test writes the key "never".
  EXPECT_EQ(store_.read(entry("never")).outcome.status, SecretStatus::Absent);
  EXPECT_EQ(store_.remove(entry("never")).status, SecretStatus::Absent);

  ASSERT_EQ(store_.write(entry("gone"), "v").status, SecretStatus::Ok);
  EXPECT_EQ(store_.remove(entry("gone")).status, SecretStatus::Ok);
  EXPECT_EQ(store_.read(entry("gone")).outcome.status, SecretStatus::Absent);
  EXPECT_EQ(store_.remove(entry("gone")).status, SecretStatus::Absent);
  // Asks the service itself, so an item that the store merely stopped reporting would still be
  // counted.
  EXPECT_EQ(g_list_length(items_for(entry("gone").target).get()), 0u);
}

TEST_F(LinuxSecretStoreTest, WritingAgainReplacesTheOneItem) {
  ASSERT_EQ(store_.write(entry("again"), "first").status, SecretStatus::Ok);
  ASSERT_EQ(store_.write(entry("again"), "second").status, SecretStatus::Ok);
  EXPECT_EQ(text_of(store_.read(entry("again"))), "second");
  // Reading "second" back doesn't rule out a leftover "first" beside it; the count does.
  EXPECT_EQ(g_list_length(items_for(entry("again").target).get()), 1u);
}

TEST_F(LinuxSecretStoreTest, KeysAndApplicationsHaveEntriesOfTheirOwn) {
  LinuxSecretStore other_app("org.example.other-app");
  // Built by hand because entry() would append kAppId. Both applications use the key "shared", so
  // only the target sets their entries apart.
  const platform::SecretEntryName other_app_entry{std::string("shared.org.example.other-app"), "shared"};
  ASSERT_EQ(store_.write(entry("shared"), "ours").status, SecretStatus::Ok);
  // "shared2" begins with "shared", so a lookup or removal that matched by prefix would show up
  // here.
  ASSERT_EQ(store_.write(entry("shared2"), "ours too").status, SecretStatus::Ok);
  ASSERT_EQ(other_app.write(other_app_entry, "theirs").status, SecretStatus::Ok);
  EXPECT_EQ(text_of(store_.read(entry("shared"))), "ours");
  EXPECT_EQ(text_of(store_.read(entry("shared2"))), "ours too");
  EXPECT_EQ(text_of(other_app.read(other_app_entry)), "theirs");
  EXPECT_EQ(store_.remove(entry("shared")).status, SecretStatus::Ok);
  EXPECT_EQ(text_of(other_app.read(other_app_entry)), "theirs");
  EXPECT_EQ(text_of(store_.read(entry("shared2"))), "ours too");
}

// What someone looking at the keyring sees: one item in the default collection, labelled with the
// target name, its attributes naming target, user and our schema.
TEST_F(LinuxSecretStoreTest, TheItemIsLabelledAndFiledAsDescribed) {
  const platform::SecretEntryName name = entry("looked.at");
  ASSERT_EQ(store_.write(name, "v").status, SecretStatus::Ok);
  ItemList items = items_for(name.target);
  ASSERT_EQ(g_list_length(items.get()), 1u);
  // Borrowed from the list: the pointer is good only while items lives.
  auto* item = static_cast<SecretItem*>(items->data);

  GCharPtr label(secret_item_get_label(item));
  EXPECT_STREQ(label.get(), name.target.c_str());
  // The lookups below return strings owned by this table, so it is released only after the last of
  // them.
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
  // A default alias that points to no collection gives null without setting an error, hence the
  // second check.
  ASSERT_NE(collection, nullptr);
  const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
  const std::string item_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  // rfind from position 0 tests for a prefix. The added slash keeps a sibling out: an item under
  // "/c/login2/" doesn't count as being in "/c/login".
  EXPECT_EQ(item_path.rfind(collection_path + "/", 0), 0u) << item_path << " not in " << collection_path;
}

// Calls reach the store from several threads of the blocking pool at once.
TEST_F(LinuxSecretStoreTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 5;
  // Sized before any thread starts and never resized, so each thread can append to its own string
  // without a lock. The expectations on them wait until every thread is joined.
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &faults] {
      // One key per thread, so a wrong value can only come from calls getting mixed up. Thread 2
      // in round 3 writes "value 2/3" and must read exactly that.
      const auto name = entry("thread" + std::to_string(t));
      for (int round = 0; round < kRounds; ++round) {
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

// No Secret Service to talk to: every call is "no access", and the reply names it so.
TEST(LinuxSecretStoreUnreachable, EveryCallIsNoAccessWithTheStoresOwnText) {
  LinuxSecretStore store(kAppId);
  // Braced initializers run in order, so outcomes[0] is the read's, which the SecureStorage check
  // below relies on.
  const platform::SecretOutcome outcomes[] = {
      store.read(entry("k")).outcome,
      store.write(entry("k"), "v"),
      store.remove(entry("k")),
  };
  // ctest names the start of the text this environment must give.
  const char* expected = std::getenv("PLIMO_EXPECTED_STORE_ERROR");
  // Has to stop the test here, since rfind can't take a null pointer.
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
    // get makes a call of its own, so the store must give the same text again for the same cause.
    EXPECT_EQ(failure.message(), "Couldn't access platform secure storage: " + outcomes[0].error);
  }
}

}  // namespace
}  // namespace plimo::linux_backend
