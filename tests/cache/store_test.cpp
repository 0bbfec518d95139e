/*
 * Drives a real cache store over folders in a temporary directory and compares three views of it:
 * what is left on disk, what loads, and what lists, tallies and budgets report. When a test writes
 * its entries decides what they prove: laid down before init() they are judged by the start-up
 * repair, written afterwards they are met by the live operations as they stand. The fixture
 * supplies the root path and a clock that a test moves by hand, so minutes pass without waiting.
 * Tokens, pins and the byte count live in the store and not in the entry folders, which is why
 * several tests change the disk behind its back and then ask again.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "cache/cache_rules.hpp"
#include "cache/cache_store.hpp"
#include "cache/meta.hpp"
#include "support/done.hpp"
#include "support/folder_link.hpp"
#include "support/temp_dir.hpp"
#include "support/file_text.hpp"

namespace plimo::cache {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using testing::read_file;

// Milliseconds since 1970, where the fixture's clock starts. Times in the tests are offsets from
// it, so 60'000 more is one minute later.
constexpr std::uint64_t kT0 = 1'700'000'000'000;

// The size is whatever the caller claims, not measured, so passing 5 for a body of 4 bytes makes a
// broken entry. createdAt stays at kT0 - 1000 even when last_access is far earlier.
std::string meta_text(std::uint64_t size, std::uint64_t last_access = kT0) {
  return serialize_meta({size, "text/plain", kT0 - 1000, last_access});
}

// Members are built in the order they are declared and destroyed in reverse: root needs base, base
// needs temp, and the store's clock reads now. Keep the store last, so that whatever it uses
// outlives it. The root folder is not made here; the store or the first file written below it does
// that.
class CacheStoreTest : public ::testing::Test {
 protected:
  fs::path entry(const std::string& ns, const std::string& key) const { return root / ns / key; }
  // An entry directory as a finished fetch leaves it (or as someone edited it).
  void put(const std::string& ns, const std::string& key, std::string_view body, std::string_view meta) {
    write_file(entry(ns, key) / "body", body);
    write_file(entry(ns, key) / "meta.json", meta);
  }
  // Takes the recorded size from the body itself, so the pair agrees whatever text is passed.
  void put_valid(const std::string& ns, const std::string& key, std::string_view body = "abc") {
    put(ns, key, body, meta_text(body.size()));
  }
  // Asking for the entry's object gives the entry a token if it has none, so this call can change
  // the store's state. For an entry that does not load it records a failure and returns an empty
  // string, rather than reading an absent record.
  std::string src_of(const std::string& ns, const std::string& key) {
    auto meta = store.load(ns, key);
    EXPECT_TRUE(meta) << ns << "/" << key;
    return meta ? store.entry_object(ns, key, *meta)["src"].get<std::string>() : std::string();
  }
  // Repair runs in the background; what a test puts in the store afterwards must not meet it.
  void init() {
    // ASSERT leaves this helper alone, so after a failed start the wait is skipped and the calling
    // test still goes on.
    ASSERT_TRUE(testing::done(store.initialize(root)));
    store.wait_until_repaired();
  }

  testing::TempDir temp{"store"};
  fs::path base = temp.path();
  fs::path root = base / "plimo-cache";
  // Atomic because the store has work running in the background, and a test may set the time while
  // the clock is being read.
  std::atomic<std::uint64_t> now{kT0};
  CacheStore store{[this] { return now.load(); }};
};

// The prefix ".part-" marks staging, even with nothing after it, while ".partial" lacks the hyphen
// and stays. Neither a valid body and record inside nor a folder name like "Photos", which the
// store does not judge as a namespace, spares a staging directory.
TEST_F(CacheStoreTest, InitializeSweepsStagingDirectoriesOfEveryRealDirectory) {
  put_valid("photos", "kept");
  put_valid("photos", ".part-0b7e6f1c-1f43-4f6b-9d8e-2a3b4c5d6e7f");
  write_file(root / "photos" / ".part-" / "body", "x");
  write_file(root / "photos" / ".partial" / "body", "x");
  write_file(root / "Photos" / ".part-abc" / "body", "x");
  // A link in the root must not lead the sweep into a directory elsewhere.
  write_file(base / "elsewhere" / ".part-abc" / "body", "x");
  // The result is not checked: where no link can be made, the rest of the test still holds and the
  // check on "elsewhere" passes by itself.
  testing::make_folder_link(base / "elsewhere", root / "linked");
  init();

  EXPECT_FALSE(fs::exists(root / "photos" / ".part-0b7e6f1c-1f43-4f6b-9d8e-2a3b4c5d6e7f"));
  EXPECT_FALSE(fs::exists(root / "photos" / ".part-"));
  EXPECT_FALSE(fs::exists(root / "Photos" / ".part-abc"));
  EXPECT_TRUE(fs::exists(root / "photos" / ".partial"));
  EXPECT_TRUE(fs::exists(base / "elsewhere" / ".part-abc"));
  EXPECT_TRUE(store.load("photos", "kept"));
}

// Each record case is paired with a body of 12 bytes, so the record alone decides; the last two
// cases turn this round with a good record and a body one byte short or long. Numbers must be
// whole, not negative and fit 64 bits: 12.0 is refused although it equals 12, and
// 18446744073709551616 is 2^64, one more than the largest value. Unknown members and another order
// of members do no harm.
TEST_F(CacheStoreTest, InitializeDeletesInvalidEntriesOnly) {
  struct Case {
    const char* key;
    std::string meta;
    std::string body;
    // Whether the entry must survive repair, and so also whether it must load afterwards.
    bool kept;
  } cases[] = {
      {"extra", R"({"size":12,"type":"a/b","createdAt":1,"lastAccessAt":2,"etag":"x","n":[1]})",
       std::string(12, 'x'), true},
      {"reordered", R"({"lastAccessAt":2,"createdAt":1,"type":"a/b","size":12})", std::string(12, 'x'), true},
      // A record grown past 1 MiB by members of another writer is still the entry's record.
      {"big-record", R"({"size":12,"type":"a/b","createdAt":1,"lastAccessAt":2,"note":")" +
                         std::string(std::size_t{3} << 20, 'n') + "\"}",
       std::string(12, 'x'), true},
      {"fraction", R"({"size":12.0,"type":"a/b","createdAt":1,"lastAccessAt":2})", std::string(12, 'x'), false},
      {"negative", R"({"size":-12,"type":"a/b","createdAt":1,"lastAccessAt":2})", std::string(12, 'x'), false},
      {"string", R"({"size":"12","type":"a/b","createdAt":1,"lastAccessAt":2})", std::string(12, 'x'), false},
      {"too-big", R"({"size":18446744073709551616,"type":"a/b","createdAt":1,"lastAccessAt":2})",
       std::string(12, 'x'), false},
      {"type-number", R"({"size":12,"type":5,"createdAt":1,"lastAccessAt":2})", std::string(12, 'x'), false},
      {"no-created", R"({"size":12,"type":"a/b","lastAccessAt":2})", std::string(12, 'x'), false},
      {"negative-access", R"({"size":12,"type":"a/b","createdAt":1,"lastAccessAt":-2})", std::string(12, 'x'), false},
      {"array", R"([12,"a/b",1,2])", std::string(12, 'x'), false},
      {"not-json", "size=12", std::string(12, 'x'), false},
      {"body-short", meta_text(12), std::string(11, 'x'), false},
      {"body-long", meta_text(12), std::string(13, 'x'), false},
  };
  for (const auto& c : cases) put("media", c.key, c.body, c.meta);
  // Half a pair is no entry, whichever half is there.
  write_file(entry("media", "no-body") / "meta.json", meta_text(3));
  write_file(entry("media", "no-meta") / "body", "abc");
  // Names outside the rules are not the store's to judge.
  put("Photos", "broken", "abc", "{}");
  // These two sit in a proper namespace but their names cannot be keys. Their record "{}" would
  // condemn them if they were judged, so their survival shows that the name is looked at first.
  put("media", ".hidden", "abc", "{}");
  put("media", "has space", "abc", "{}");
  // A scratch record left by an interrupted touch neither spoils the entry around it nor is tidied
  // away at start-up.
  write_file(entry("media", "extra") / ".meta-0b7e6f1c-1f43-4f6b-9d8e-2a3b4c5d6e7f", "left over");
  init();

  // Checks disk and load separately: an entry that is merely refused on load but left in its
  // folder would fail here.
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(entry("media", c.key)), c.kept) << c.key;
    EXPECT_EQ(store.load("media", c.key).has_value(), c.kept) << c.key;
  }
  EXPECT_EQ(store.load("media", "extra"), (Meta{12, "a/b", 1, 2}));
  EXPECT_FALSE(fs::exists(entry("media", "no-body")));
  EXPECT_FALSE(fs::exists(entry("media", "no-meta")));
  EXPECT_TRUE(fs::exists(entry("Photos", "broken")));
  EXPECT_TRUE(fs::exists(entry("media", ".hidden")));
  EXPECT_TRUE(fs::exists(entry("media", "has space")));
  EXPECT_TRUE(fs::exists(entry("media", "extra") / ".meta-0b7e6f1c-1f43-4f6b-9d8e-2a3b4c5d6e7f"));
}

// A namespace folder that is a link leads to the user's own folders: nothing is read, counted or
// deleted through it, and start-up removes the link alone.
TEST_F(CacheStoreTest, ALinkedNamespaceIsNotTheStores) {
  // "k" is a valid entry and "broken" an invalid one, so following the link would show either way:
  // the first would load, the second would be deleted.
  const fs::path user = base / "user-folder";
  write_file(user / "k" / "body", "abc");
  write_file(user / "k" / "meta.json", meta_text(3));
  write_file(user / "broken" / "meta.json", "mine");
  fs::create_directories(root);
  if (!testing::make_folder_link(user, root / "media")) GTEST_SKIP() << "no folder links here";
  init();
  // symlink_status looks at the link itself. A plain exists() follows it and would report on the
  // user's folder instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "media"))) << "the link goes at start-up";
  EXPECT_TRUE(fs::exists(user / "broken" / "meta.json")) << "what it led to stays";

  // One made while the program runs.
  ASSERT_TRUE(testing::make_folder_link(user, root / "photos"));
  // Repair is over by now, so each operation has to notice the link for itself. "k" would load,
  // list, count and be removed if any of them looked through it.
  EXPECT_FALSE(store.load("photos", "k"));
  EXPECT_FALSE(store.load_and_touch("photos", "k"));
  EXPECT_TRUE(store.list("photos").empty());
  EXPECT_EQ(store.tally("photos").count, 0u);
  EXPECT_EQ(store.remove_entries("photos", {"k"}), 0u);
  EXPECT_EQ(read_file(user / "k" / "body"), "abc");
}

// A linked root may be a folder someone chose on purpose, so entries in it load as usual, but
// start-up deletes nothing there. Both the staging directory and the broken entry stay, and the
// broken one is still refused on load. Compare the linked namespace above, where even valid
// entries are ignored.
TEST_F(CacheStoreTest, ARootThatIsALinkIsUsedButNothingIsDeletedThroughIt) {
  const fs::path user = base / "user-folder";
  write_file(user / "docs" / "notes" / "todo.txt", "mine");
  write_file(user / "docs" / ".part-mine" / "body", "mine");
  write_file(user / "media" / "broken" / "meta.json", "{}");
  write_file(user / "media" / "ok" / "body", "abc");
  write_file(user / "media" / "ok" / "meta.json", meta_text(3));
  if (!testing::make_folder_link(user, root)) GTEST_SKIP() << "no folder links here";
  init();
  EXPECT_TRUE(fs::exists(user / "docs" / "notes" / "todo.txt"));
  EXPECT_TRUE(fs::exists(user / "docs" / ".part-mine" / "body"));
  EXPECT_TRUE(fs::exists(user / "media" / "broken" / "meta.json"));
  EXPECT_FALSE(store.load("media", "broken"));
  EXPECT_TRUE(store.load("media", "ok"));
}

// A path below a regular file cannot become a directory. After the failure the store has no root,
// and listing answers with nothing instead of failing.
TEST_F(CacheStoreTest, InitializeReportsARootThatCannotBeMade) {
  write_file(base / "file", "x");
  EXPECT_FALSE(store.initialize(base / "file" / "plimo-cache").ok());
  EXPECT_FALSE(store.root());
  EXPECT_TRUE(store.list("media").empty());
}

TEST_F(CacheStoreTest, ListShowsValidEntriesWithKeyNamesOnly) {
  init();
  put("media", "clip", "12345", serialize_meta({5, "video/mp4", kT0 - 5000, kT0 - 4000}));
  // One byte short of its record. Written after init(), it is still on disk when the listing runs,
  // which must then leave it out by its own check.
  put("media", "short", "1234", meta_text(5));
  put_valid("media", ".hidden", "12");
  put_valid("media", ".part-0b7e6f1c-1f43-4f6b-9d8e-2a3b4c5d6e7f", "1234567");
  // A body and a record directly in the namespace folder, of matching size: they must not pass for
  // an entry, nor make the namespace one.
  write_file(root / "media" / "body", "12345");
  write_file(root / "media" / "meta.json", meta_text(5));
  // An hour on, well past the minute after which a touch rewrites the record, so a listing that
  // touched entries would be caught by the load below.
  now = kT0 + 3'600'000;

  auto listed = store.list("media");
  ASSERT_EQ(listed.size(), 1u);
  const std::string src = listed[0]["src"].get<std::string>();
  // Stops the test here if the prefix is missing, since the token is cut out by the prefix's
  // length.
  ASSERT_TRUE(src.starts_with(kSrcPrefix));
  const std::string token = src.substr(kSrcPrefix.size());
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Compares the whole object, so a member added to or dropped from the listing fails too.
  EXPECT_EQ(listed[0], (Json{{"key", "clip"},
                             {"size", 5},
                             {"type", "video/mp4"},
                             {"createdAt", kT0 - 5000},
                             {"lastAccessAt", kT0 - 4000},
                             {"src", src},
                             {"inUse", false}}));
  // Listing reads; it does not touch.
  EXPECT_EQ(store.load("media", "clip")->last_access_at, kT0 - 4000);
  EXPECT_TRUE(store.list("nothing-here").empty());
}

// A touch writes when strictly more than 60,000 ms have passed since the recorded access. From
// kT0, a read at +60'000 leaves the record alone and one at +60'001 rewrites it; the minute then
// runs from the new time, so the next write comes at kT0 + 120'002.
TEST_F(CacheStoreTest, TouchRewritesTheRecordAtMostOncePerMinute) {
  init();
  put("media", "a", "abc", meta_text(3, kT0));
  const fs::path meta = entry("media", "a") / "meta.json";
  const std::string original = read_file(meta);
  struct Step {
    std::uint64_t now;
    std::uint64_t expected;  // lastAccessAt returned and on disk afterwards
  } steps[] = {
      {kT0 + 1, kT0},
      {kT0 + 60'000, kT0},
      {kT0 - 5'000, kT0},  // a clock that went back counts as no time passed
      {kT0 + 60'001, kT0 + 60'001},
      {kT0 + 60'001 + 59'999, kT0 + 60'001},
      {kT0 + 60'001 + 60'000, kT0 + 60'001},
      {kT0 + 60'001 + 60'001, kT0 + 120'002},
  };
  // The steps share one entry and build on each other: each starts from the record the previous
  // one left, so their order matters.
  for (const auto& step : steps) {
    now = step.now;
    auto touched = store.load_and_touch("media", "a");
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->last_access_at, step.expected) << step.now;
    // The full text is compared, which also shows that size, type and createdAt come through a
    // rewrite unchanged.
    EXPECT_EQ(read_file(meta), serialize_meta({3, "text/plain", kT0 - 1000, step.expected})) << step.now;
  }
  EXPECT_NE(read_file(meta), original);
  // A touch writes its new record under a ".meta-" name first; none of those may remain once it is
  // done.
  for (const auto& member : fs::directory_iterator(entry("media", "a")))
    EXPECT_FALSE(member.path().filename().string().starts_with(".meta-")) << member.path();
  // Plain loads never write.
  now = kT0 + 10'000'000;
  // Almost 9.9 million ms after the last touch, enough for a rewrite if load() did any.
  EXPECT_EQ(store.load("media", "a")->last_access_at, kT0 + 120'002);
  // Touching a missing entry must not create its folder.
  EXPECT_FALSE(store.load_and_touch("media", "never"));
  EXPECT_FALSE(fs::exists(entry("media", "never")));
}

// The record's last access is 5 and the clock says 0. Subtracted as unsigned numbers, 0 - 5 would
// wrap to an enormous age and force a write; it has to count as no time passed.
TEST_F(CacheStoreTest, AClockBefore1970NeverTouches) {
  init();
  put("media", "a", "abc", meta_text(3, 5));
  now = 0;
  EXPECT_EQ(store.load_and_touch("media", "a")->last_access_at, 5u);
  EXPECT_EQ(read_file(entry("media", "a") / "meta.json"), meta_text(3, 5));
}

TEST_F(CacheStoreTest, TokensLastUntilTheEntryIsRemoved) {
  init();
  put_valid("media", "a");
  put_valid("media", "b");
  put_valid("other", "a");
  const std::string a = src_of("media", "a");
  EXPECT_EQ(store.list("media").size(), 2u);
  // Listing and asking for one entry share the token: whichever comes first mints it, and later
  // calls hand out the same one.
  EXPECT_EQ(src_of("media", "a"), a);
  for (const auto& listed : store.list("media")) {
    if (listed["key"] == "a") {
      EXPECT_EQ(listed["src"], a);
    }
  }
  // A token belongs to namespace and key together, so another key, or the same key in another
  // namespace, has its own.
  EXPECT_NE(src_of("media", "b"), a);
  EXPECT_NE(src_of("other", "a"), a);
  const std::string token = a.substr(kSrcPrefix.size());
  EXPECT_EQ(store.resolve_token(token), (EntryId{"media", "a"}));

  EXPECT_EQ(store.remove_entries("media", {"a"}), 1u);
  EXPECT_FALSE(fs::exists(entry("media", "a")));
  EXPECT_FALSE(store.resolve_token(token));
  put_valid("media", "a");
  // The same name put back is a new entry: an address handed out before the removal must not lead
  // to the new content.
  EXPECT_NE(src_of("media", "a"), a);

  // A delete that fails (here: nothing left to delete) leaves the token where it was.
  const std::string b = src_of("media", "b");
  // Deleted behind the store's back, so the store's own removal finds nothing and counts 0.
  fs::remove_all(entry("media", "b"));
  EXPECT_EQ(store.remove_entries("media", {"b"}), 0u);
  EXPECT_EQ(store.resolve_token(b.substr(kSrcPrefix.size())), (EntryId{"media", "b"}));
}

// Each window has its own pin set, and an entry is in use while any window pins it in that
// namespace. "c" is pinned under "other", so the "c" under "media" stays free.
TEST_F(CacheStoreTest, InUseFollowsEveryWindowsPinSets) {
  init();
  for (const char* key : {"a", "b", "c"}) put_valid("media", key);
  put_valid("other", "c");
  const auto open = [] { return true; };
  EXPECT_TRUE(store.set_pins("main", "media", {"a"}, open));
  EXPECT_TRUE(store.set_pins("content-1", "media", {"b"}, open));
  EXPECT_TRUE(store.set_pins("content-10", "other", {"c"}, open));
  EXPECT_FALSE(store.set_pins("content-2", "media", {"c"}, [] { return false; })) << "a closed window pins nothing";
  auto in_use = [&](const std::string& ns) {
    std::map<std::string, bool> out;
    for (const auto& listed : store.list(ns)) out[listed["key"]] = listed["inUse"].get<bool>();
    return out;
  };
  using Marks = std::map<std::string, bool>;
  EXPECT_EQ(in_use("media"), (Marks{{"a", true}, {"b", true}, {"c", false}}));
  // Matches the window's full name: "content-10" starts with the same letters and must keep its
  // pin, as the last check shows.
  store.drop_pin_sets("content-1");
  EXPECT_EQ(in_use("media"), (Marks{{"a", true}, {"b", false}, {"c", false}}));
  EXPECT_EQ(in_use("other"), (Marks{{"c", true}}));
}

// Listing, the usage tally and the budget sum walk the namespace on their own; each must take
// exactly the members that load as valid, whatever odd shapes the directory holds.
TEST_F(CacheStoreTest, WalksAgreeWithLoadOnOddMembers) {
  init();
  put_valid("media", "ok", "abc");
  // Where no link can be made, the walks are checked on the other members.
  const bool linked = testing::make_folder_link(entry("media", "ok"), entry("media", "linked"));
  // Records filling exactly one read page and spilling past it.
  for (const auto& [key, length] : {std::pair{"record-page", 4096}, std::pair{"record-long", 5000}}) {
    // The padding goes between the two quotes that end the text, two characters before its end, so
    // the record still parses. The count is what is missing to reach the wanted length, 4096 or
    // 5000 bytes in all.
    std::string meta = R"({"size":2,"type":"a/b","createdAt":1,"lastAccessAt":2,"pad":""})";
    meta.insert(meta.size() - 2, static_cast<std::size_t>(length) - meta.size(), 'p');
    ASSERT_EQ(meta.size(), static_cast<std::size_t>(length));
    put("media", key, "xy", meta);
  }
  // A body that is a directory, with a record claiming the directory's own size.
  fs::create_directories(entry("media", "body-dir") / "body");
  // A directory's own size differs between file systems, so it is read here and put in the record.
  // Sizes then agree, and the entry can be refused only for its body not being a regular file.
  struct stat dir_info {};
  ASSERT_EQ(::stat((entry("media", "body-dir") / "body").string().c_str(), &dir_info), 0);
  write_file(entry("media", "body-dir") / "meta.json", meta_text(static_cast<std::uint64_t>(dir_info.st_size)));
  fs::create_directories(entry("media", "meta-dir") / "meta.json");
  write_file(entry("media", "meta-dir") / "body", "abc");
  // A file where an entry's folder would be; its content is a good record, which must not help it.
  write_file(entry("media", "plain-file"), meta_text(3));
  put_valid("media", ".part-0b7e6f1c-1f43-4f6b-9d8e-2a3b4c5d6e7f", "12345");

  // A link to an entry's folder counts as an entry under its own name, unlike a link in a
  // namespace's place.
  std::set<std::string> valid = {"ok", "record-page", "record-long"};
  if (linked) valid.insert("linked");
  for (const char* key : {"ok", "linked", "record-page", "record-long", "body-dir", "meta-dir", "plain-file"})
    EXPECT_EQ(store.load("media", key).has_value(), valid.contains(key)) << key;

  const NamespaceTally tally = store.tally("media");
  // 3 for "ok", 3 more through the link, and 2 for each padded record's body: 10 bytes, or 7
  // without links. The staging directory's 5 must not appear.
  const std::uint64_t valid_bytes = 3u + (linked ? 3u : 0u) + 2u + 2u;
  EXPECT_EQ(tally.count, valid.size());
  EXPECT_EQ(tally.bytes, valid_bytes);

  std::set<std::string> listed;
  for (const auto& object : store.list("media")) {
    listed.insert(object["key"].get<std::string>());
    const std::string token = object["src"].get<std::string>().substr(kSrcPrefix.size());
    EXPECT_EQ(store.resolve_token(token), (EntryId{"media", object["key"]})) << object["key"];
  }
  EXPECT_EQ(listed, valid);
}

// The budget check reads no namespace: repair counts each namespace's valid pairs once (whatever
// their names), and every commit and removal after it keeps the count.
TEST_F(CacheStoreTest, TheBudgetCountsWhatRepairFoundAndEveryCommitAndRemovalSince) {
  // What repair should count for "media" is 100 + 20 = 120. The hidden pair counts though it
  // cannot be loaded by key, the 1000 staged bytes are swept, "short" is deleted, and the 500
  // belong to another namespace.
  put_valid("media", "a", std::string(100, 'a'));
  put_valid("media", ".hidden", std::string(20, 'h'));
  put_valid("media", ".part-0b7e6f1c-1f43-4f6b-9d8e-2a3b4c5d6e7f", std::string(1000, 's'));
  put("media", "short", "1234", meta_text(5));
  put_valid("other", "o", std::string(500, 'o'));
  init();
  const auto open = [] { return true; };
  int request = 0;
  // Whether a fetch of `expected` bytes fits `budget` now; an admitted one is dropped again.
  auto fits = [&](std::uint64_t expected, std::uint64_t budget) {
    const EntryId probe{"media", "probe"};
    auto outcome = store.admit_fetch({probe, {"main", "b" + std::to_string(++request)}, expected, budget}, open);
    // Undoes the admission, so that a probe's bytes do not stay pending and spoil the next
    // question. Each probe also uses a fresh request name.
    if (outcome.decision == Admission::Started) store.abandon_fetch(probe);
    EXPECT_TRUE(outcome.decision == Admission::Started || outcome.decision == Admission::Capacity);
    return outcome.decision == Admission::Started;
  };
  // The limit itself still fits: 120 + 30 is exactly 150, while 31 makes 151.
  EXPECT_TRUE(fits(30, 150));
  EXPECT_FALSE(fits(31, 150)) << "100 + 20 stored: swept staging and the broken entry count nothing";

  // A download of 40 bytes under way counts as pending, then as stored once committed.
  const EntryId fetched{"media", "fetched"};
  // Without a budget nothing limits the fetch. It now holds 40 pending bytes, so 120 + 40 + 30
  // reaches 190 exactly.
  ASSERT_EQ(store.admit_fetch({fetched, {"main", "f"}, 40, std::nullopt}, open).decision, Admission::Started);
  EXPECT_FALSE(fits(31, 190));
  EXPECT_TRUE(fits(30, 190));
  // Built by hand as a finished download would leave it. Repair has ended, so nothing sweeps it
  // before the commit.
  const fs::path staging = root / "media" / ".part-fetched";
  write_file(staging / "body", std::string(40, 'f'));
  const Meta meta{40, "text/plain", kT0, kT0};
  write_file(staging / "meta.json", serialize_meta(meta));
  ASSERT_TRUE(store.commit_fetch(fetched, staging, meta));
  EXPECT_FALSE(fits(31, 190)) << "counted once, not as stored and pending";
  // Settling closes the fetch and hands back whoever waited for it, here the one request "f", with
  // the finished entry's object.
  const auto settled = store.settle_fetch(fetched, meta);
  ASSERT_EQ(settled.subscribers.size(), 1u);
  EXPECT_EQ((*settled.done)["size"], 40);
  EXPECT_TRUE(fits(30, 190));
  EXPECT_FALSE(fits(31, 190));

  // Written behind the store's back, so its bytes were never added. It can be removed and is one
  // of the two counted, with "a", but must not be subtracted: 160 - 100 leaves 60, and 60 + 440 is
  // exactly 500.
  put("media", "broken", "1234", meta_text(5));
  EXPECT_EQ(store.remove_entries("media", {"a", "short", "broken", "never"}), 2u);
  EXPECT_TRUE(fits(440, 500)) << "20 + 40 left; the other namespace's 500 are its own";
  EXPECT_FALSE(fits(441, 500));
}

// Start-up returns before the repair is done, so every operation waits for it: none may see a
// namespace half repaired or a budget not yet counted.
TEST_F(CacheStoreTest, OperationsRightAfterInitializeSeeTheRepairedStore) {
  constexpr int kEntries = 3000;
  for (int i = 0; i < kEntries; ++i) put_valid("media", "k" + std::to_string(i), "abcd");
  init();
  // The 3000 bodies of 4 bytes fill the budget of 12,000 exactly, so one more byte must be
  // refused. A count that missed even one entry would let it in.
  const auto decision =
      store.admit_fetch({{"media", "new"}, {"main", "r"}, 1, kEntries * 4}, [] { return true; }).decision;
  EXPECT_EQ(decision, Admission::Capacity) << "the budget already counts every entry";
}

// The state lock is taken per batch of entries: every entry of a namespace spanning several
// batches gets a token of its own that names it, and keeps it.
TEST_F(CacheStoreTest, EveryEntryOfALargeNamespaceGetsItsOwnToken) {
  init();
  // Two full batches and one entry over, so the walk has to cross a batch boundary twice.
  const std::size_t count = 2 * CacheStore::kIndicesPerHold + 1;
  for (std::size_t i = 0; i < count; ++i) put_valid("media", "k" + std::to_string(i), "x");
  std::map<std::string, std::string> first;
  for (const auto& object : store.list("media")) first[object["key"]] = object["src"];
  ASSERT_EQ(first.size(), count);
  std::set<std::string> tokens;
  for (const auto& [key, src] : first) {
    const std::string token = src.substr(kSrcPrefix.size());
    tokens.insert(token);
    EXPECT_EQ(store.resolve_token(token), (EntryId{"media", key}));
  }
  // A set drops duplicates, so an equal size means that no two entries share a token.
  EXPECT_EQ(tokens.size(), count);
  for (const auto& object : store.list("media")) EXPECT_EQ(object["src"], first[object["key"]]);
}

}  // namespace
}  // namespace plimo::cache
