#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "files/downloads.hpp"
#include "support/child_test.hpp"
#include "support/eventually.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/program_rig.hpp"
#include "support/temp_dir.hpp"
#include "support/test_https_server.hpp"

namespace plimo::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeDesktop;
using testing::FakeKnownFolders;
using testing::FakeWebViewHost;
using testing::TempDir;
using testing::TestHttpsServer;
using testing::TestReply;

constexpr const char* kApp = "https://plimo.example/app";

using testing::eventually;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string generated(std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = testing::generated_byte(i);
  return bytes;
}

// Downloads on a ready main window, a real loopback server and a Downloads folder in a fresh
// temporary folder (created unless the test says there is none).
struct DownloadRig {
  explicit DownloadRig(bool has_downloads_folder = true, HttpTimeouts timeouts = kDownloadTimeouts)
      : folders(dir.string(), has_downloads_folder ? std::optional(folder.string()) : std::nullopt) {
    if (has_downloads_folder) fs::create_directories(folder);
    platform::WindowSpec spec;
    spec.label = "main";
    web.create_window(std::move(spec));
    web.window("main")->set_url(std::string(kApp));
    bridge.mark_ready("main");
    diagnostics.record_file(dir / "diag.txt");
    downloads = std::make_unique<Downloads>(
        bridge, folders, desktop, diagnostics,
        std::make_unique<CurlHttpClient>(server.ca_file().string(), timeouts));
  }
  ~DownloadRig() {
    server.release();
    downloads.reset();
  }

  // The reply, or the error as {"code", "message"}.
  Json start(const Json& args) {
    try {
      return downloads->start(args);
    } catch (const BridgeFailure& f) {
      return {{"code", f.code()}, {"message", f.message()}};
    }
  }
  Json start(const std::string& id, const std::string& path, Json more = Json::object()) {
    more["id"] = id;
    more["url"] = server.url(path);
    return start(more);
  }

  // The data of the events of one type for one download, in order.
  std::vector<Json> events(const std::string& type, const std::string& id) {
    std::vector<Json> out;
    for (auto& event : web.window("main")->events())
      if (event["kind"] == "event" && event["type"] == type && event["data"]["id"] == id) out.push_back(event["data"]);
    return out;
  }
  // Every "files.download.done" and "files.download.failed" of one download, as {type, data}.
  std::vector<Json> terminals(const std::string& id) {
    std::vector<Json> out;
    for (auto& event : web.window("main")->events())
      if (event["kind"] == "event" && event["data"]["id"] == id &&
          (event["type"] == "files.download.done" || event["type"] == "files.download.failed"))
        out.push_back({{"type", event["type"]}, {"data", event["data"]}});
    return out;
  }
  // The first terminal event, waited for.
  Json outcome(const std::string& id) {
    Json found;
    eventually([&] {
      auto all = terminals(id);
      if (!all.empty()) found = all.front();
      return !found.is_null();
    });
    return found;
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string diag() {
    diagnostics.flush();
    return read_text(dir / "diag.txt");
  }

  TempDir dir{"downloads"};
  fs::path folder = dir / "Downloads";
  FakeWebViewHost web;
  Addresses addresses = *Addresses::create(kApp, {"plimo-app", "plimo-app.localhost"});
  Bridge bridge{addresses, web};
  TestHttpsServer server;
  FakeKnownFolders folders;
  FakeDesktop desktop;
  Diagnostics diagnostics;
  std::unique_ptr<Downloads> downloads;
};

TEST(Downloads, AFileArrivesWithProgressMarkedAndShown) {
  DownloadRig rig;
  constexpr std::uint64_t kSize = 300'000;
  // About a second of body, so that progress has something to report.
  rig.server.reply("/report", {.generated_size = kSize, .trickle_bytes = 15'000, .trickle_pause = 50ms});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.start("d1", "/report", {{"name", "report.pdf"}, {"size", 5}}), Json::object());
  Json outcome = rig.outcome("d1");
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(outcome, (Json{{"type", "files.download.done"}, {"data", {{"id", "d1"}, {"name", "report.pdf"}}}}));
  const fs::path final_path = rig.folder / "report.pdf";
  EXPECT_EQ(read_text(final_path), generated(kSize));
  rig.downloads->wait_for_workers();
  EXPECT_EQ(rig.files(), std::vector<std::string>{"report.pdf"}) << "no part file or placeholder stays";
  EXPECT_EQ(rig.desktop.marked(), std::vector<std::string>{final_path.string()});
  EXPECT_EQ(rig.desktop.revealed(), std::vector<std::string>{final_path.string()});

  auto progress = rig.events("files.download.progress", "d1");
  ASSERT_GE(progress.size(), 2u) << "progress during the body and the final one";
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["total"], kSize) << "Content-Length wins over the hint";
    // The final event may repeat the last count; the others report only news.
    if (i > 0 && i + 1 < progress.size()) {
      EXPECT_GT(progress[i]["received"], progress[i - 1]["received"]);
    }
  }
  EXPECT_EQ(progress.back()["received"], kSize);
  // One event per 200 ms at most, plus the final one; 20 chunks would otherwise give 20.
  EXPECT_LE(progress.size(), static_cast<std::size_t>(took / 200ms) + 1);

  std::string diag = rig.diag();
  for (const char* line : {"download: 开始 id=d1 host=127.0.0.1\n", "download: 完成 id=d1\n", "download: 在访达中指出 id=d1\n"})
    EXPECT_NE(diag.find(line), std::string::npos) << line << " in\n" << diag;
}

TEST(Downloads, ArgumentsAreCheckedInOrderBeforeAnythingStarts) {
  DownloadRig rig(/*has_downloads_folder=*/false);
  const std::string url = rig.server.url("/x");
  const std::string id64(64, 'a');
  struct Case {
    Json args;
    const char* code;
    const char* message;
  } cases[] = {
      {Json::object(), "BAD_INPUT", "id"},
      {{{"id", 5}, {"url", url}}, "BAD_INPUT", "id"},
      {{{"id", "a"}}, "BAD_INPUT", "url"},
      // Both are read before either is judged.
      {{{"id", "not valid"}, {"url", 5}}, "BAD_INPUT", "url"},
      {{{"id", ""}, {"url", url}}, "BAD_INPUT", "id"},
      {{{"id", id64 + "a"}, {"url", url}}, "BAD_INPUT", "id"},
      {{{"id", "a/b"}, {"url", url}}, "BAD_INPUT", "id"},
      {{{"id", "a b"}, {"url", "http://127.0.0.1/x"}}, "BAD_INPUT", "id"},
      {{{"id", "a"}, {"url", "http://127.0.0.1/x"}}, "BAD_INPUT", "url"},
      {{{"id", "a"}, {"url", "https://user:pass@127.0.0.1/x"}}, "BAD_INPUT", "url"},
      {{{"id", "a"}, {"url", "https://user@127.0.0.1/x"}}, "BAD_INPUT", "url"},
      {{{"id", "a"}, {"url", "/x"}}, "BAD_INPUT", "url"},
      {{{"id", "a"}, {"url", "not a url"}}, "BAD_INPUT", "url"},
      // Valid arguments reach the Downloads folder, which this system does not have; a name or
      // a hint of the wrong kind is no reason to refuse.
      {{{"id", id64}, {"url", url}}, "FAILED", "没有下载文件夹"},
      {{{"id", "A.z_0-9"}, {"url", url}, {"name", 5}, {"size", -1}}, "FAILED", "没有下载文件夹"},
      {{{"id", "a"}, {"url", url}, {"size", 1.5}}, "FAILED", "没有下载文件夹"},
      {{{"id", "a"}, {"url", url}, {"size", "12"}}, "FAILED", "没有下载文件夹"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rig.start(c.args), (Json{{"code", c.code}, {"message", c.message}})) << c.args.dump();
  rig.downloads->wait_for_workers();
  EXPECT_TRUE(rig.server.requests().empty());
  EXPECT_TRUE(rig.web.window("main")->events().empty());
  EXPECT_FALSE(fs::exists(rig.folder)) << "the folder is not created";
}

TEST(Downloads, AtMostFourRunAndAnIdIsTakenWhileItRuns) {
  DownloadRig rig;
  rig.server.reply("/stall", {.body = "late", .delay_before_head = 120s});
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_EQ(rig.start(id, "/stall"), Json::object()) << id;
  EXPECT_EQ(rig.start("e", "/stall"), (Json{{"code", "FAILED"}, {"message", "同时下载的文件太多"}}));
  EXPECT_EQ(rig.start("a", "/stall"), (Json{{"code", "BAD_INPUT"}, {"message", "id"}})) << "the id check comes first";
  // A cancel frees its slot at once, whatever its worker is doing.
  EXPECT_EQ(rig.downloads->cancel({{"id", "b"}}), Json::object());
  EXPECT_EQ(rig.start("e", "/stall"), Json::object());
  EXPECT_EQ(rig.start("b", "/stall"), (Json{{"code", "FAILED"}, {"message", "同时下载的文件太多"}}));
}

TEST(Downloads, ServerAnswersDecideTheReason) {
  DownloadRig rig;
  struct Case {
    const char* id;
    TestReply reply;
    const char* reason;  // nullptr: done
    const char* diag;    // the status line, if any
  } cases[] = {
      {"s302", {.status = 302, .body = "moved", .headers = {{"Location", "/elsewhere"}}}, "failed", "download: 状态码 id=s302 302\n"},
      {"s500", {.status = 500, .body = "oops"}, "failed", "download: 状态码 id=s500 500\n"},
      {"s401", {.status = 401}, "expired", "download: 状态码 id=s401 401\n"},
      {"s403", {.status = 403, .body = "signature expired"}, "expired", "download: 状态码 id=s403 403\n"},
      {"s404", {.status = 404}, "expired", "download: 状态码 id=s404 404\n"},
      {"s410", {.status = 410}, "expired", "download: 状态码 id=s410 410\n"},
      {"short", {.body = std::string(5000, 'x'), .content_length = "10000"}, "network", nullptr},
      {"cut", {.generated_size = 1 << 20, .close_after = 100'000}, "network", nullptr},
      {"s206", {.status = 206, .body = "partial is fine"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    rig.server.reply(std::string("/") + c.id, c.reply);
    ASSERT_EQ(rig.start(c.id, std::string("/") + c.id, {{"name", c.id}}), Json::object());
    Json outcome = rig.outcome(c.id);
    rig.downloads->wait_for_workers();
    if (c.reason) {
      EXPECT_EQ(outcome, (Json{{"type", "files.download.failed"}, {"data", {{"id", c.id}, {"reason", c.reason}}}}));
      EXPECT_EQ(rig.files(), std::vector<std::string>{}) << "neither a part file nor a final file";
      EXPECT_NE(rig.diag().find("download: 失败 id=" + std::string(c.id) + " reason=" + c.reason + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(outcome["type"], "files.download.done");
      EXPECT_EQ(read_text(rig.folder / c.id), c.reply.body);
      fs::remove(rig.folder / c.id);
    }
    if (c.diag) {
      EXPECT_NE(rig.diag().find(c.diag), std::string::npos) << c.diag;
    }
    EXPECT_EQ(rig.terminals(c.id).size(), 1u);
  }
  EXPECT_EQ(rig.server.requests().size(), std::size(cases)) << "no redirect was followed";
}

// A download has no body allowance, so a server that stops sending would hold it for good: the
// idle allowance ends it as a network failure and takes its part file.
TEST(Downloads, AStalledBodyIsANetworkFailure) {
  HttpTimeouts timeouts = kDownloadTimeouts;
  timeouts.idle = 1s;
  DownloadRig rig(true, timeouts);
  rig.server.reply("/stall", {.generated_size = 100'000, .trickle_bytes = 10'000, .trickle_pause = 300s});
  ASSERT_EQ(rig.start("s", "/stall", {{"name", "s.bin"}}), Json::object());
  EXPECT_EQ(rig.outcome("s"), (Json{{"type", "files.download.failed"}, {"data", {{"id", "s"}, {"reason", "network"}}}}));
  rig.downloads->wait_for_workers();
  EXPECT_EQ(rig.files(), std::vector<std::string>{});
}

TEST(Downloads, ARequestThatCannotBeMadeIsANetworkFailureWithoutItsQuery) {
  DownloadRig rig;
  std::string refused_url;
  {
    TestHttpsServer gone;
    refused_url = gone.url("/file?token=secret");
  }
  ASSERT_EQ(rig.start({{"id", "n"}, {"url", refused_url}}), Json::object());
  EXPECT_EQ(rig.outcome("n")["data"]["reason"], "network");
  std::string diag = rig.diag();
  EXPECT_NE(diag.find("download: 请求失败 id=n "), std::string::npos) << diag;
  EXPECT_EQ(diag.find("secret"), std::string::npos) << diag;
}

TEST(Downloads, TotalsComeFromContentLengthElseTheHint) {
  DownloadRig rig;
  // About half a second of body: progress reports at least once before the end.
  const TestReply slow{.body = std::string(500, 'b'), .trickle_bytes = 50, .trickle_pause = 50ms};
  TestReply unsized = slow;
  unsized.content_length = "";
  struct Case {
    const char* id;
    TestReply reply;
    Json size;  // null: no hint sent
    Json total_during;
    Json total_at_end;
  } cases[] = {
      {"none", unsized, nullptr, nullptr, 500},
      {"hint", unsized, 999, 999, 999},
      {"ignored", unsized, -7, nullptr, 500},
      {"length", slow, 999, 500, 500},
  };
  for (const auto& c : cases) {
    rig.server.reply(std::string("/") + c.id, c.reply);
    Json more = c.size.is_null() ? Json::object() : Json{{"size", c.size}};
    ASSERT_EQ(rig.start(c.id, std::string("/") + c.id, more), Json::object()) << c.id;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(rig.outcome(c.id)["type"], "files.download.done");
    auto progress = rig.events("files.download.progress", c.id);
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i]["total"], c.total_during);
    EXPECT_EQ(progress.back(), (Json{{"id", c.id}, {"received", 500}, {"total", c.total_at_end}}));
  }
}

TEST(Downloads, ANameAlreadyTakenGetsTheNextNumber) {
  DownloadRig rig;
  std::ofstream(rig.folder / "report.pdf") << "first";
  std::ofstream(rig.folder / "report (1).pdf") << "second";
  rig.server.reply("/r", {.body = "third"});
  ASSERT_EQ(rig.start("r", "/r", {{"name", " report.pdf "}}), Json::object());
  EXPECT_EQ(rig.outcome("r"), (Json{{"type", "files.download.done"}, {"data", {{"id", "r"}, {"name", "report (2).pdf"}}}}));
  rig.downloads->wait_for_workers();
  EXPECT_EQ(read_text(rig.folder / "report.pdf"), "first");
  EXPECT_EQ(read_text(rig.folder / "report (1).pdf"), "second");
  EXPECT_EQ(read_text(rig.folder / "report (2).pdf"), "third");
  EXPECT_EQ(rig.files().size(), 3u);
}

// "movie" with id "mkv" has the part name "movie.mkv.part", which may already be the user's own
// file, a finished download's, or a link planted to make the download write elsewhere. Whatever
// holds it stays as it was, whether the download completes or fails, and nothing is written
// through a link.
TEST(Downloads, APartNameThatIsTakenIsLeftAloneAndAnotherIsUsed) {
  struct Case {
    const char* what;
    const char* kind;  // "file", "link" or "dangling"
    TestReply reply;
    Json outcome;
  } cases[] = {
      {"the user's file, download completes", "file", {.body = "new body"},
       {{"type", "files.download.done"}, {"data", {{"id", "mkv"}, {"name", "movie"}}}}},
      {"the user's file, download cut short", "file", {.body = "new body", .content_length = "100"},
       {{"type", "files.download.failed"}, {"data", {{"id", "mkv"}, {"reason", "network"}}}}},
      {"a link to an outside file", "link", {.body = "new body"},
       {{"type", "files.download.done"}, {"data", {{"id", "mkv"}, {"name", "movie"}}}}},
      {"a link to no file yet", "dangling", {.body = "new body"},
       {{"type", "files.download.done"}, {"data", {{"id", "mkv"}, {"name", "movie"}}}}},
  };
  for (const auto& c : cases) {
    DownloadRig rig;
    const fs::path taken = rig.folder / "movie.mkv.part";
    const fs::path outside = rig.dir / "outside.txt";
    if (std::string_view(c.kind) == "file") std::ofstream(taken) << "mine";
    if (std::string_view(c.kind) == "link") std::ofstream(outside) << "keep";
    if (std::string_view(c.kind) != "file") fs::create_symlink(outside, taken);
    rig.server.reply("/m", c.reply);
    ASSERT_EQ(rig.start("mkv", "/m", {{"name", "movie"}}), Json::object()) << c.what;
    EXPECT_EQ(rig.outcome("mkv"), c.outcome) << c.what;
    rig.downloads->wait_for_workers();

    EXPECT_TRUE(fs::exists(fs::symlink_status(taken))) << c.what << ": the taken name stays";
    const std::string kind = c.kind;
    if (kind == "file") {
      EXPECT_EQ(read_text(taken), "mine") << c.what;
    } else if (kind == "link") {
      EXPECT_EQ(read_text(outside), "keep") << c.what;
    } else {
      EXPECT_FALSE(fs::exists(outside)) << c.what << ": made through the link";
    }
    const bool done = c.outcome["type"] == "files.download.done";
    if (done) {
      EXPECT_EQ(read_text(rig.folder / "movie"), "new body") << c.what;
    }
    std::vector<std::string> expected{"movie.mkv.part"};
    if (done) expected.insert(expected.begin(), "movie");
    EXPECT_EQ(rig.files(), expected) << c.what << ": the download's own part file is gone";
  }
}

TEST(Downloads, ADownloadFolderThatCannotBeWrittenIsADiskFailure) {
  DownloadRig rig;
  fs::remove(rig.folder);
  std::ofstream(rig.folder) << "a file where the folder should be";
  rig.server.reply("/d", {.body = "data"});
  ASSERT_EQ(rig.start("d", "/d"), Json::object());
  EXPECT_EQ(rig.outcome("d")["data"]["reason"], "disk");
}

// Run only by the test below, in a child process whose files may not grow past 100,000 bytes.
TEST(DownloadsChild, DISABLED_FullDisk) {
  ASSERT_TRUE(std::getenv("PLIMO_DOWNLOADS_CHILD"));
  DownloadRig rig;
  const std::string old(300'000, 'o');
  std::ofstream(rig.folder / "big.bin", std::ios::binary) << old;
  rig.server.reply("/big", {.generated_size = 1 << 20});
  testing::limit_file_size(100'000);
  ASSERT_EQ(rig.start("d", "/big", {{"name", "big.bin"}}), Json::object());
  EXPECT_EQ(rig.outcome("d"), (Json{{"type", "files.download.failed"}, {"data", {{"id", "d"}, {"reason", "disk"}}}}));
  rig.downloads->wait_for_workers();
  EXPECT_EQ(rig.files(), std::vector<std::string>{"big.bin"}) << "no part file, no placeholder";
  EXPECT_TRUE(read_text(rig.folder / "big.bin") == old) << "the file of the same name is untouched";
}

TEST(Downloads, FullDiskGivesDiskKeepsTheFileOfTheSameNameAndLeavesNoPartFile) {
  const auto child = testing::run_test_in_child("DownloadsChild.DISABLED_FullDisk", {"PLIMO_DOWNLOADS_CHILD=1"});
  EXPECT_TRUE(child.passed()) << child.output;
}

TEST(Downloads, CancelEndsADownloadOnceAndTakesItsPartFile) {
  DownloadRig rig;
  EXPECT_EQ(rig.downloads->cancel({{"id", "unknown"}}), Json::object());
  EXPECT_THROW(rig.downloads->cancel(Json::object()), BridgeFailure);
  EXPECT_TRUE(rig.web.window("main")->events().empty()) << "nothing is sent for an unknown id";

  rig.server.reply("/long", {.generated_size = 1 << 20, .trickle_bytes = 1000, .trickle_pause = 20ms});
  ASSERT_EQ(rig.start("c", "/long", {{"name", "long.bin"}}), Json::object());
  const fs::path part = rig.folder / "long.bin.c.part";
  ASSERT_TRUE(eventually([&] { return fs::exists(part) && fs::file_size(part) > 0; }));
  EXPECT_EQ(rig.downloads->cancel({{"id", "c"}}), Json::object());
  EXPECT_EQ(rig.terminals("c"), (std::vector<Json>{{{"type", "files.download.failed"}, {"data", {{"id", "c"}, {"reason", "canceled"}}}}}))
      << "told at once";
  rig.downloads->wait_for_workers();
  EXPECT_EQ(rig.files(), std::vector<std::string>{});
  EXPECT_EQ(rig.terminals("c").size(), 1u) << "the worker adds no second end";
  EXPECT_EQ(rig.downloads->cancel({{"id", "c"}}), Json::object());
  EXPECT_EQ(rig.terminals("c").size(), 1u);
}

TEST(Downloads, ACancelRacingTheEndLeavesOneEventAndNoCanceledFile) {
  DownloadRig rig;
  rig.server.reply("/small", {.body = "small body"});
  int done = 0;
  int canceled = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string id = "r" + std::to_string(round);
    const fs::path final_path = rig.folder / "small.txt";
    ASSERT_EQ(rig.start(id, "/small", {{"name", "small.txt"}}), Json::object());
    // Cancel at different stages: at once, once the part file is there, once the final file is.
    if (round % 3 == 1)
      eventually([&] { return fs::exists(rig.folder / ("small.txt." + id + ".part")) || !rig.terminals(id).empty(); });
    if (round % 3 == 2) eventually([&] { return fs::exists(final_path) || !rig.terminals(id).empty(); });
    rig.downloads->cancel({{"id", id}});
    rig.downloads->wait_for_workers();

    auto ends = rig.terminals(id);
    ASSERT_EQ(ends.size(), 1u) << id;
    if (ends[0]["type"] == "files.download.done") {
      ++done;
      EXPECT_EQ(rig.files(), std::vector<std::string>{"small.txt"}) << id;
      fs::remove(final_path);
    } else {
      ++canceled;
      EXPECT_EQ(ends[0]["data"]["reason"], "canceled") << id;
      EXPECT_EQ(rig.files(), std::vector<std::string>{}) << id;
    }
  }
  std::cout << "done first " << done << " times, canceled first " << canceled << " times\n";
  EXPECT_GT(canceled, 0);
}

TEST(Downloads, AnIdReusedAfterACancelBelongsToTheNewDownload) {
  DownloadRig rig;
  rig.server.reply("/old", {.generated_size = 100'000, .trickle_bytes = 1000, .trickle_pause = 20ms});
  // Two seconds of body: the old worker is long gone before this one ends.
  rig.server.reply("/new", {.body = "new body", .trickle_bytes = 1, .trickle_pause = 250ms});
  ASSERT_EQ(rig.start("x", "/old", {{"name", "old.bin"}}), Json::object());
  const fs::path old_part = rig.folder / "old.bin.x.part";
  ASSERT_TRUE(eventually([&] { return fs::exists(old_part); }));
  rig.downloads->cancel({{"id", "x"}});
  ASSERT_EQ(rig.start("x", "/new", {{"name", "new.bin"}}), Json::object());
  // The old worker notices its cancel and ends, meeting the new download's entry under its id.
  ASSERT_TRUE(eventually([&] { return !fs::exists(old_part); }));
  rig.downloads->wait_for_workers();
  EXPECT_EQ(rig.terminals("x"), (std::vector<Json>{
                                    {{"type", "files.download.failed"}, {"data", {{"id", "x"}, {"reason", "canceled"}}}},
                                    {{"type", "files.download.done"}, {"data", {{"id", "x"}, {"name", "new.bin"}}}},
                                }));
  EXPECT_EQ(rig.files(), std::vector<std::string>{"new.bin"});
}

TEST(Downloads, BeforeThePageIsReadyProgressIsDroppedAndTheEndWaits) {
  DownloadRig rig;
  rig.bridge.mark_not_ready("main");
  rig.server.reply("/w", {.body = "waiting", .trickle_bytes = 1, .trickle_pause = 50ms});
  ASSERT_EQ(rig.start("w", "/w", {{"name", "w.txt"}}), Json::object());
  ASSERT_TRUE(eventually([&] { return fs::exists(rig.folder / "w.txt") && !rig.desktop.revealed().empty(); }));
  EXPECT_TRUE(rig.web.window("main")->events().empty());
  rig.bridge.mark_ready("main");
  auto events = rig.web.window("main")->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "files.download.done");
}

TEST(Downloads, EndingTheProgramStopsDownloadsQuietly) {
  DownloadRig rig;
  rig.server.reply("/stall", {.body = "late", .delay_before_head = 120s});
  rig.server.reply("/trickle", {.generated_size = 1 << 20, .trickle_bytes = 100, .trickle_pause = 50ms});
  ASSERT_EQ(rig.start("s", "/stall"), Json::object());
  ASSERT_EQ(rig.start("t", "/trickle", {{"name", "t.bin"}}), Json::object());
  ASSERT_TRUE(eventually([&] { return fs::exists(rig.folder / "t.bin.t.part"); }));
  const auto started = std::chrono::steady_clock::now();
  rig.downloads.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the stalled request was not cut short";
  for (const char* id : {"s", "t"}) EXPECT_TRUE(rig.terminals(id).empty()) << id;
  EXPECT_TRUE(fs::exists(rig.folder / "t.bin.t.part")) << "a part file stays when the program ends";
}

// Thread creation fails while the default stack is larger than any address space can hold.
class HugeDefaultStack {
 public:
  HugeDefaultStack() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~HugeDefaultStack() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST(Downloads, AWorkerThatCannotStartFreesItsEntry) {
  DownloadRig rig;
  rig.server.reply("/f", {.body = "fine"});
  Json refused;
  {
    HugeDefaultStack huge;
    refused = rig.start("f", "/f");
  }
  EXPECT_EQ(refused["code"], "FAILED");
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("下载无法开始")) << refused;
  EXPECT_EQ(rig.start("f", "/f"), Json::object()) << "the id is free again";
  EXPECT_EQ(rig.outcome("f")["type"], "files.download.done");
}

TEST(Downloads, TheProgramRoutesBothMethodsFromTheMainWindowOnly) {
  testing::ProgramRig rig("downloads-program");
  auto error = [](const Json& reply) { return reply.value("error", Json()); };
  EXPECT_EQ(error(rig.call("files.download", Json::object())), (Json{{"code", "BAD_INPUT"}, {"message", "id"}}));
  EXPECT_EQ(rig.call("files.download.cancel", {{"id", "nothing"}})["value"], Json::object());
  EXPECT_EQ(error(rig.call("files.download", {{"id", "a"}, {"url", "https://127.0.0.1/x"}}, "content-1f")),
            (Json{{"code", "UNSUPPORTED"}, {"message", "files.download"}}));
}

}  // namespace
}  // namespace plimo::files
