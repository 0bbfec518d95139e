// What only POSIX file systems give: pipes, devices, links made by anyone, names taken from
// under open files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cache/cache_rules.hpp"
#include "cache/cache_store.hpp"
#include "cache/meta.hpp"
#include "support/done.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/file_text.hpp"

namespace plimo::cache {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using testing::read_file;
using testing::eventually;

// What another program may leave in an entry's place: none of it is read through, waited on or
// read whole, and start-up repair removes each such entry.
TEST(CacheStoreFiles, RecordsAndBodiesAreRegularFilesOfTheirOwn) {
  testing::TempDir temp{"hostile"};
  const fs::path base = temp.path();
  const fs::path root = base / "plimo-cache";
  auto entry = [&](const std::string& key) { return root / "media" / key; };
  auto put = [&](const std::string& key, std::string_view body, std::string_view meta) {
    write_file(entry(key) / "body", body);
    write_file(entry(key) / "meta.json", meta);
  };
  const std::string valid = serialize_meta({3, "text/plain", 1, 2});
  CacheStore store{system_now_ms};
  write_file(base / "outside" / "meta.json", valid);
  write_file(base / "outside" / "body", "abc");
  put("meta-link", "abc", valid);
  fs::remove(entry("meta-link") / "meta.json");
  fs::create_symlink(base / "outside" / "meta.json", entry("meta-link") / "meta.json");
  put("meta-zero", "abc", valid);
  fs::remove(entry("meta-zero") / "meta.json");
  fs::create_symlink("/dev/zero", entry("meta-zero") / "meta.json");
  put("meta-fifo", "abc", valid);
  fs::remove(entry("meta-fifo") / "meta.json");
  ASSERT_EQ(::mkfifo((entry("meta-fifo") / "meta.json").c_str(), 0600), 0);
  // A record that parses, padded past any record's bound.
  std::string padded = R"({"size":3,"type":"a/b","createdAt":1,"lastAccessAt":2,"pad":""})";
  padded.insert(padded.size() - 2, static_cast<std::size_t>(kMaxRecordBytes), 'p');
  put("meta-padded", "abc", padded);
  put("body-link", "abc", valid);
  fs::remove(entry("body-link") / "body");
  fs::create_symlink(base / "outside" / "body", entry("body-link") / "body");
  put("body-fifo", "abc", valid);
  fs::remove(entry("body-fifo") / "body");
  ASSERT_EQ(::mkfifo((entry("body-fifo") / "body").c_str(), 0600), 0);
  put("ok", "abc", valid);
  const char* hostile[] = {"meta-link", "meta-zero", "meta-fifo", "meta-padded", "body-link", "body-fifo"};

  std::atomic<bool> finished{false};
  Status started = Status::failure("not done");
  std::thread start_up([&] {
    started = store.initialize(root);
    store.wait_until_repaired();
    finished = true;
  });
  if (!eventually([&] { return finished.load(); })) {
    // Let a reader blocked on the pipe go, so that the failure is reported rather than hung.
    ::close(::open((entry("meta-fifo") / "meta.json").c_str(), O_WRONLY | O_NONBLOCK));
  }
  start_up.join();
  EXPECT_TRUE(testing::done(started));
  for (const char* key : hostile) {
    EXPECT_FALSE(store.load("media", key)) << key;
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry(key)))) << key;
  }
  EXPECT_TRUE(store.load("media", "ok"));
  EXPECT_EQ(read_file(base / "outside" / "body"), "abc");
}

// Where a file's name can be taken from under a reader, a removal meets touches that write their
// scratch records into the very folder it deletes.
TEST(CacheStoreFiles, ARemovalRacingTouchesOfItsEntryAlwaysRemovesIt) {
  testing::TempDir temp{"remove-race"};
  const fs::path root = temp.path() / "plimo-cache";
  const fs::path entry = root / "media" / "a";
  // Every read is a minute after the last: each touch writes its scratch record.
  std::atomic<std::uint64_t> clock{1'700'000'000'000};
  CacheStore store{[&clock] { return clock += 61'000; }};
  ASSERT_TRUE(testing::done(store.initialize(root)));
  store.wait_until_repaired();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) store.load_and_touch("media", "a");
  });
  int failed = 0;
  for (int round = 0; round < 2000; ++round) {
    write_file(entry / "body", "abc");
    write_file(entry / "meta.json", serialize_meta({3, "text/plain", 1, 2}));
    // Mints the token a removal drops.
    const std::string src = store.entry_object("media", "a", {3, "text/plain", 1, 2})["src"];
    if (store.remove_entries("media", {"a"}) != 1 || fs::exists(entry) ||
        store.resolve_token(src.substr(kSrcPrefix.size())))
      ++failed;
  }
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace plimo::cache
