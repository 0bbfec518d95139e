/*
 * These tests drive the cache methods the way a window would: a method name, JSON arguments and a
 * window label go through CacheMethods::route, and the JSON result or the BridgeFailure code and
 * message is checked. Entries are written straight to disk under the store's root, so a test can
 * set up both valid and damaged ones without a fetch. The store, the fetch worker and the methods
 * share one settable clock and one set of open windows. Errors are matched on both code and
 * message, which also fixes the order in which arguments are checked.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/base64.hpp"
#include "cache/cache_fetch.hpp"
#include "cache/cache_methods.hpp"
#include "cache/cache_rules.hpp"
#include "cache/cache_store.hpp"
#include "cache/meta.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/temp_dir.hpp"

namespace plimo::cache {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kT0 = 1'700'000'000'000;
using Failure = std::pair<std::string, std::string>;

// Nothing in these tests may reach the network.
class NoNetwork : public HttpClient {
 public:
  // Answers with a transport error without calling back, and counts the attempt so that a test can
  // assert that none was made.
  HttpOutcome get(const HttpRequest&, const HttpCallbacks&) override {
    ++calls;
    return HttpOutcome::TransportError;
  }
  std::atomic<int> calls{0};
};

// Holds a real store on a temporary directory, with the web view and the HTTP client replaced by
// fakes.
class CacheMethodsTest : public ::testing::Test {
 protected:
  // The members below are already built when this body runs. A failed start throws because gtest's
  // ASSERT macros cannot be used in a constructor, and waiting for the repair keeps it from
  // running alongside the files a test writes next.
  CacheMethodsTest() {
    if (!store.initialize(root)) throw std::runtime_error("initialize failed");
    store.wait_until_repaired();
  }
  // Bypasses the store and writes both files of an entry. The record takes its size from the body,
  // which makes the entry valid, and both of its times are kT0. Each stream is a temporary that
  // closes at the end of its statement, so the files are complete when this returns.
  void put(const std::string& ns, const std::string& key, const std::string& body,
           const std::string& type = "text/plain") {
    fs::create_directories(root / ns / key);
    std::ofstream(root / ns / key / "body", std::ios::binary) << body;
    std::ofstream(root / ns / key / "meta.json", std::ios::binary)
        << serialize_meta({body.size(), type, kT0, kT0});
  }
  // An entry directory whose record no longer matches its body.
  void put_invalid(const std::string& ns, const std::string& key) {
    // The record says 3 bytes while the body is cut to 2.
    put(ns, key, "abc");
    fs::resize_file(root / ns / key / "body", 2);
  }

  // The caller's role is derived from its label, so a test picks a window by label alone. A
  // BridgeFailure passes through to the caller.
  Json call(const std::string& method, const std::string& args, const std::string& label = "main") {
    return methods.route({{label, role_of_label(label)}, method, Json::parse(args)});
  }
  // {code, message} of a failing call, or {"", ""} when it succeeded.
  std::pair<std::string, std::string> failure(const std::string& method, const std::string& args,
                                              const std::string& label = "main") {
    // Only BridgeFailure is turned into a value; another exception escapes and fails the test.
    try {
      call(method, args, label);
    } catch (const BridgeFailure& f) {
      return {f.code(), f.message()};
    }
    return {"", ""};
  }
  std::map<std::string, bool> marks(const std::string& ns) {
    std::map<std::string, bool> out;
    // The result needs a name: looping directly over a member of the temporary would leave the
    // loop with a dangling reference.
    const Json listed = call("cache.list", R"({"ns":")" + ns + R"("})");
    for (const auto& entry : listed["entries"])
      out[entry["key"]] = entry["inUse"].get<bool>();
    return out;
  }
  // Makes distinct, well-formed keys counted from zero, so a count of 5000 ends with "k4999".
  static std::string keys_json(std::size_t count, const std::string& prefix = "k") {
    Json keys = Json::array();
    for (std::size_t i = 0; i < count; ++i) keys.push_back(prefix + std::to_string(i));
    return keys.dump();
  }

  // Declaration order matters from here on. Each member uses ones above it, and destruction runs
  // in reverse, so the store is gone before its directory object is.
  testing::TempDir temp{"methods"};
  fs::path root = temp.path();
  std::atomic<std::uint64_t> now{kT0};
  // The store reads the time through this callback, so assigning to now moves its clock.
  CacheStore store{[this] { return now.load(); }};
  std::set<std::string> open_windows{"main", "content-1"};
  // Looks the label up at the time of the call. A label outside the set, such as "content-9",
  // therefore stands for a window that has closed.
  std::function<bool(const std::string&)> window_exists = [this](const std::string& label) {
    return open_windows.contains(label);
  };
  Addresses addresses = *Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"});
  testing::FakeWebViewHost web;
  Bridge bridge{addresses, web};
  NoNetwork http;
  CacheFetch fetch{store, bridge, http, window_exists};
  CacheMethods methods{store, fetch, window_exists};
};

// A slice is cut at the end of the body, and eof tells whether it reached that end: offset 4 with
// length 3 stops at 7 of 10, so eof is false. An offset at or past the end is not an error but
// gives no data and eof true. The largest 64-bit values must not wrap when offset and length are
// combined.
TEST_F(CacheMethodsTest, ReadReturnsTheRequestedSlice) {
  put("docs", "ten", "0123456789");
  struct Case {
    std::string args;
    std::string bytes;
    bool eof;
  } cases[] = {
      {R"({})", "0123456789", true},
      {R"({"offset":4,"length":3})", "456", false},
      {R"({"offset":7})", "789", true},
      {R"({"offset":7,"length":3})", "789", true},
      {R"({"offset":0,"length":9})", "012345678", false},
      {R"({"offset":10})", "", true},
      {R"({"offset":11})", "", true},
      {R"({"offset":18446744073709551615})", "", true},
      {R"({"length":0})", "", false},
      {R"({"offset":10,"length":0})", "", true},
      {R"({"length":18446744073709551615})", "0123456789", true},
  };
  for (const auto& c : cases) {
    Json args = Json::parse(c.args);
    args["ns"] = "docs";
    args["key"] = "ten";
    EXPECT_EQ(call("cache.read", args.dump()),
              (Json{{"data", base64_encode(c.bytes)}, {"eof", c.eof}, {"size", 10}, {"type", "text/plain"}}))
        << c.args;
  }
}

// The body is five bytes over the limit of one read. Its pattern repeats every 251 bytes, which
// does not divide 4 MiB, so the second slice begins with the value 94 instead of 0 and a read from
// the wrong offset shows up.
TEST_F(CacheMethodsTest, ReadReturnsAtMostFourMebibytes) {
  std::string body(4 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  put("docs", "big", body);
  Json first = call("cache.read", R"({"ns":"docs","key":"big"})");
  EXPECT_EQ(first["data"], base64_encode(std::string_view(body).substr(0, 4 * 1024 * 1024)));
  EXPECT_EQ(first["eof"], false);
  // Asks for a full 4 MiB from where the first read ended; only the five remaining bytes come
  // back.
  Json rest = call("cache.read", R"({"ns":"docs","key":"big","offset":4194304,"length":4194304})");
  EXPECT_EQ(rest["data"], base64_encode(std::string_view(body).substr(4 * 1024 * 1024)));
  EXPECT_EQ(rest["eof"], true);
}

// Rows with two faults show the order: a bad key is reported before a bad offset, and a bad offset
// before a bad length. Numbers must be JSON integers, so 2.0 is refused although its value is
// whole. An unknown key, a damaged entry and an unknown namespace give the same answer.
TEST_F(CacheMethodsTest, ReadChecksItsArgumentsInOrderThenTheEntry) {
  put("docs", "ten", "0123456789");
  put_invalid("docs", "broken");
  struct Case {
    std::string args;
    std::string code;
    std::string message;
  } cases[] = {
      {R"({})", "BAD_INPUT", "ns"},
      {R"([])", "BAD_INPUT", "ns"},
      {R"({"ns":5,"key":"ten"})", "BAD_INPUT", "ns"},
      {R"({"ns":"Docs","key":"ten"})", "BAD_INPUT", "ns"},
      {R"({"ns":"-docs","key":"ten"})", "BAD_INPUT", "ns"},
      {R"({"ns":"docs"})", "BAD_INPUT", "key"},
      {R"({"ns":"docs","key":".ten"})", "BAD_INPUT", "key"},
      {R"({"ns":"docs","key":"a/b"})", "BAD_INPUT", "key"},
      {R"({"ns":"docs","key":7,"offset":-1})", "BAD_INPUT", "key"},
      {R"({"ns":"docs","key":"ten","offset":-1})", "BAD_INPUT", "offset"},
      {R"({"ns":"docs","key":"ten","offset":1.5,"length":-1})", "BAD_INPUT", "offset"},
      {R"({"ns":"docs","key":"ten","offset":null})", "BAD_INPUT", "offset"},
      {R"({"ns":"docs","key":"ten","offset":"1"})", "BAD_INPUT", "offset"},
      {R"({"ns":"docs","key":"ten","length":2.0})", "BAD_INPUT", "length"},
      {R"({"ns":"docs","key":"ten","length":-3})", "BAD_INPUT", "length"},
      {R"({"ns":"docs","key":"never"})", "FAILED", "missing"},
      {R"({"ns":"docs","key":"broken"})", "FAILED", "missing"},
      {R"({"ns":"nowhere","key":"ten"})", "FAILED", "missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("cache.read", c.args), Failure(c.code, c.message)) << c.args;
}

// Even a read of zero bytes counts as a use and moves the last access time.
TEST_F(CacheMethodsTest, ReadTouchesTheEntry) {
  put("docs", "ten", "0123456789");
  now = kT0 + 120'000;
  call("cache.read", R"({"ns":"docs","key":"ten","length":0})");
  EXPECT_EQ(store.load("docs", "ten")->last_access_at, kT0 + 120'000);
}

TEST_F(CacheMethodsTest, ListGivesEntryObjectsWithStableSources) {
  EXPECT_EQ(call("cache.list", R"({"ns":"docs"})"), Json::parse(R"({"entries":[]})"));
  put("docs", "a", "abc", "image/png");
  put("docs", "b", "de");
  put_invalid("docs", "c");
  Json first = call("cache.list", R"({"ns":"docs"})");
  ASSERT_EQ(first["entries"].size(), 2u);
  std::map<std::string, Json> by_key;
  for (const auto& entry : first["entries"]) by_key[entry["key"]] = entry;
  EXPECT_EQ(by_key["a"]["size"], 3);
  EXPECT_EQ(by_key["a"]["type"], "image/png");
  EXPECT_NE(by_key["a"]["src"], by_key["b"]["src"]);
  // Comparing the whole listing also compares each src, so a repeated call must hand out the same
  // one.
  EXPECT_EQ(call("cache.list", R"({"ns":"docs"})"), first);
  EXPECT_EQ(failure("cache.list", R"({"ns":"Photos"})"), Failure("BAD_INPUT", "ns"));
}

// Pins are kept per window and namespace, and an entry is in use while at least one window pins
// it. Duplicate keys and keys without an entry are accepted.
TEST_F(CacheMethodsTest, PinReplacesTheWindowsSetForOneNamespace) {
  for (const char* key : {"a", "b", "c"}) put("docs", key, "x");
  put("misc", "a", "x");
  using Marks = std::map<std::string, bool>;
  EXPECT_EQ(call("cache.pin", R"({"ns":"docs","keys":["a","b","a","not-there"]})"), Json::object());
  call("cache.pin", R"({"ns":"misc","keys":["a"]})");
  EXPECT_EQ(marks("docs"), (Marks{{"a", true}, {"b", true}, {"c", false}}));
  call("cache.pin", R"({"ns":"docs","keys":["c"]})", "content-1");
  call("cache.pin", R"({"ns":"docs","keys":["b"]})");
  // The main window went from {a, b} to {b}, while "c" is held by content-1 alone.
  EXPECT_EQ(marks("docs"), (Marks{{"a", false}, {"b", true}, {"c", true}}));
  // An empty list is how a window drops its pins in one namespace; content-1's pin and the one in
  // "misc" stay.
  call("cache.pin", R"({"ns":"docs","keys":[]})");
  EXPECT_EQ(marks("docs"), (Marks{{"a", false}, {"b", false}, {"c", true}}));
  EXPECT_EQ(marks("misc"), (Marks{{"a", true}}));
}

TEST_F(CacheMethodsTest, PinChecksKeysAndTheWindow) {
  // The pin is set before the entry exists and applies once the entry appears.
  EXPECT_EQ(call("cache.pin", R"({"ns":"docs","keys":)" + keys_json(5000) + "}"), Json::object());
  put("docs", "k4999", "x");
  // Index 0 is enough because "k4999" is the only entry in the namespace.
  auto pinned = [&] { return call("cache.list", R"({"ns":"docs"})")["entries"][0]["inUse"] == true; };
  EXPECT_TRUE(pinned()) << "the last of the 5000 keys";
  // The namespace is checked first, then the keys, then the window: a closed window with malformed
  // keys still gets the error about the keys.
  struct Case {
    std::string args;
    std::string label;
    std::string code;
    std::string message;
  } cases[] = {
      {R"({"ns":"docs","keys":)" + keys_json(5001) + "}", "main", "BAD_INPUT", "keys"},
      {R"({"ns":"docs","keys":["a/b"]})", "main", "BAD_INPUT", "keys"},
      {R"({"ns":"docs","keys":["ok",".hidden"]})", "main", "BAD_INPUT", "keys"},
      {R"({"ns":"docs","keys":["ok",5]})", "main", "BAD_INPUT", "keys"},
      {R"({"ns":"docs","keys":"a"})", "main", "BAD_INPUT", "keys"},
      {R"({"ns":"docs"})", "main", "BAD_INPUT", "keys"},
      {R"({"ns":"Docs","keys":"a"})", "main", "BAD_INPUT", "ns"},
      {R"({"ns":"docs","keys":"a"})", "content-9", "BAD_INPUT", "keys"},
      {R"({"ns":"docs","keys":["a"]})", "content-9", "FAILED", "window closed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure("cache.pin", c.args, c.label), Failure(c.code, c.message)) << c.args.substr(0, 40);
  EXPECT_TRUE(pinned()) << "a refused pin leaves the set as it was";
}

// The count of 3 is "free", "broken" and "other". The second "free" finds nothing left, "never"
// has no entry, and "other" is pinned only in another namespace, which does not protect it here.
TEST_F(CacheMethodsTest, RemoveSkipsPinnedAndFetchingEntriesAndCountsDeletions) {
  for (const char* key : {"pinned", "free", "other"}) put("docs", key, "x");
  put_invalid("docs", "broken");
  put_invalid("docs", "fetching");
  // The src is taken while the entry is still listed, so that its token can be tried after the
  // deletion.
  std::string free_src;
  const Json listed = call("cache.list", R"({"ns":"docs"})");
  for (const auto& entry : listed["entries"])
    if (entry["key"] == "free") free_src = entry["src"];
  ASSERT_FALSE(free_src.empty());
  call("cache.pin", R"({"ns":"docs","keys":["pinned"]})", "content-1");
  call("cache.pin", R"({"ns":"misc","keys":["other"]})");
  // The fetch is admitted on the store directly, so no worker finishes it and the entry stays
  // protected to the end of the test.
  ASSERT_EQ(store.admit_fetch({{"docs", "fetching"}, {"main", "f"}, 0, std::nullopt}, [] { return true; }).decision,
            Admission::Started);
  Json removed = call("cache.remove",
                      R"({"ns":"docs","keys":["pinned","fetching","free","free","never","broken","other"]})");
  EXPECT_EQ(removed, Json::parse(R"({"removed":3})"));
  EXPECT_TRUE(fs::exists(root / "docs" / "pinned"));
  EXPECT_TRUE(fs::exists(root / "docs" / "fetching"));
  EXPECT_FALSE(fs::exists(root / "docs" / "free"));
  EXPECT_FALSE(fs::exists(root / "docs" / "broken"));
  EXPECT_FALSE(fs::exists(root / "docs" / "other"));
  EXPECT_FALSE(store.resolve_token(free_src.substr(kSrcPrefix.size())));

  // Once the pinning window moves on, the same call deletes the entry.
  fetch.release_window("content-1");
  EXPECT_EQ(call("cache.remove", R"({"ns":"docs","keys":["pinned"]})"), Json::parse(R"({"removed":1})"));

  // One call may name up to 1000 keys, fewer than the 5000 that a pin accepts.
  EXPECT_EQ(call("cache.remove", R"({"ns":"docs","keys":)" + keys_json(1000) + "}"),
            Json::parse(R"({"removed":0})"));
  EXPECT_EQ(failure("cache.remove", R"({"ns":"docs","keys":)" + keys_json(1001) + "}"),
            Failure("BAD_INPUT", "keys"));
  EXPECT_EQ(failure("cache.remove", R"({"ns":"docs","keys":["a/b"]})"),
            Failure("BAD_INPUT", "keys"));
  EXPECT_EQ(failure("cache.remove", R"({"keys":["a"]})"), Failure("BAD_INPUT", "ns"));
  EXPECT_TRUE(fs::exists(root / "docs" / "fetching"));
}

// Unlike cache.remove, which deletes a damaged entry that is named, clearing leaves "broken" in
// place and does not count it.
TEST_F(CacheMethodsTest, ClearRemovesTheValidUnprotectedEntries) {
  EXPECT_EQ(call("cache.clear", R"({"ns":"nowhere"})"), Json::parse(R"({"removed":0})"));
  // Clearing an unknown namespace must not create its directory.
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  for (const char* key : {"a", "b", "pinned"}) put("docs", key, "x");
  put_invalid("docs", "broken");
  call("cache.pin", R"({"ns":"docs","keys":["pinned"]})");
  EXPECT_EQ(call("cache.clear", R"({"ns":"docs"})"), Json::parse(R"({"removed":2})"));
  EXPECT_TRUE(fs::exists(root / "docs" / "pinned"));
  EXPECT_TRUE(fs::exists(root / "docs" / "broken"));
  EXPECT_FALSE(fs::exists(root / "docs" / "a"));
  EXPECT_EQ(failure("cache.clear", R"({"ns":""})"), Failure("BAD_INPUT", "ns"));
}

// The total of 8 is 3 + 5 from the two valid entries in "docs". Damaged entries add nothing, but
// their namespace is still listed, as is an empty directory and even a plain file with a
// well-formed name. Directories whose names are not valid namespaces are left out of the list and
// the total.
TEST_F(CacheMethodsTest, UsageCountsValidEntriesOfEveryNamedNamespace) {
  EXPECT_EQ(call("cache.usage", "{}"), Json::parse(R"({"namespaces":{},"total":0})"));
  put("docs", "a", "abc");
  put("docs", "b", "defgh");
  put_invalid("docs", "c");
  put_invalid("junk", "x");
  fs::create_directories(root / "empty");
  put("Photos", "a", "0123456789");
  put(".hidden", "a", "0123456789");
  put("under_score", "a", "0123456789");
  std::ofstream(root / "notes") << "a file named like a namespace";
  EXPECT_EQ(call("cache.usage", R"({"ignored":1})"), Json::parse(R"({"namespaces":{
    "docs":{"bytes":8,"count":2},
    "empty":{"bytes":0,"count":0},
    "junk":{"bytes":0,"count":0},
    "notes":{"bytes":0,"count":0}},"total":8})"));
}

TEST_F(CacheMethodsTest, RoutesEveryCacheNameAndRefusesOthers) {
  // Names must match exactly, including case and trailing space, and the refused name comes back
  // as the message.
  for (const char* name : {"cache.foo", "cache.", "cache.list.x", "cache.Fetch", "cache.usage "})
    EXPECT_EQ(failure(name, "{}"), Failure("UNSUPPORTED", name)) << name;
  // The fetch methods reach the fetch worker with the caller's label.
  EXPECT_EQ(failure("cache.fetch", R"({"ns":"docs"})"), Failure("BAD_INPUT", "key"));
  EXPECT_EQ(failure("cache.fetch.cancel", "{}"), Failure("BAD_INPUT", "id"));
  // Cancelling an id that is not in progress is not an error.
  EXPECT_EQ(call("cache.fetch.cancel", R"({"id":"r1"})"), Json::object());
  put("docs", "a", "abc");
  const std::string fetch_args = R"({"ns":"docs","key":"a","id":"r1","url":"https://plimo.example/a"})";
  EXPECT_EQ(failure("cache.fetch", fetch_args, "content-9"),
            Failure("FAILED", "window closed"));
  // The entry is already valid, so the fetch succeeds without a request; the same arguments from a
  // closed window were refused just before.
  EXPECT_EQ(call("cache.fetch", fetch_args, "content-1"), Json::object());
  EXPECT_EQ(http.calls, 0);
}

}  // namespace
}  // namespace plimo::cache
