/*
 * Drives CacheFetch against a real CacheStore and follows requests from admission to their closing
 * event. A fetch call answers with an empty object or a BridgeFailure; the bytes then arrive on a
 * worker thread, are staged in a .part- folder under the namespace and become an entry once the
 * transfer is complete, while the window hears of it through cache.fetch events. FetchRig joins
 * the store to a fake web view and an HTTPS server, and OneWindow serves tests that script the
 * HttpClient themselves. Two tests run a fetch in a child process that takes its settings from
 * environment variables.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "cache/cache_fetch.hpp"
#include "cache/cache_rules.hpp"
#include "cache/meta.hpp"
#include "net/curl_http_client.hpp"
#include "support/child_test.hpp"
#include "support/connect_proxy.hpp"
#include "support/done.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/folder_link.hpp"
#include "support/test_https_server.hpp"

namespace plimo::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConnectProxy;
using testing::FakeWebViewHost;
using testing::FakeWindow;
using testing::ProxyEnvironment;
using testing::TestHttpsServer;
using testing::TestReply;

// The windows' URL and the Addresses are both built from this one value, so the fixtures' windows
// show the page that the bridge is set up for.
constexpr const char* kApp = "https://plimo.example/app";

using testing::eventually;
using testing::write_file;

// The process id keeps test programs that run side by side apart, and the removal clears what an
// earlier run with the same id and name left. Callers put their cache root one level below this
// folder and delete the folder themselves.
fs::path fresh_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("plimo-fetch-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// What a test needs around one cache: a store on a temp root, two ready windows, a real server.
struct FetchRig {
  // The server must exist before the client is built, because the client takes its CA file. The
  // member order below ensures this, whatever order the initializer list is written in.
  explicit FetchRig(const std::string& name, HttpTimeouts timeouts = {})
      : root(fresh_dir(name) / "plimo-cache"), http(server.ca_file().string(), timeouts) {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // start is only recorded here and the test goes on.
    EXPECT_TRUE(testing::done(store.initialize(root)));
    store.wait_until_repaired();
    // Two windows let a test show what is shared between windows and what belongs to one. Each is
    // marked ready here, before a test looks for its events.
    for (const char* label : {"main", "content-61"}) {
      platform::WindowSpec spec;
      spec.label = label;
      web.create_window(std::move(spec));
      web.window(label)->set_url(std::string(kApp));
      bridge.mark_ready(label);
    }
  }
  ~FetchRig() {
    // Replies the server is holding back, such as one delayed by 20 seconds, are let go first;
    // otherwise the wait below could last as long as the delay.
    server.release();
    // Let download threads finish before the objects they use go away.
    eventually([&] { return store.fetches_under_way() == 0; });
    // The root lies one level inside the fresh folder, so removing its parent takes both away.
    fs::remove_all(root.parent_path());
  }

  // Turns a refusal into a JSON object with code and message, so that a test can compare either
  // answer with EXPECT_EQ. Success is the empty object and means only that the request was
  // admitted; how it ended comes from outcome().
  Json fetch(Json args, const std::string& label = "main") {
    try {
      return fetcher.fetch(label, args);
    } catch (const BridgeFailure& f) {
      return {{"code", f.code()}, {"message", f.message()}};
    }
  }
  // Builds just the four fields that a plain fetch carries, in namespace docs. Tests add headers,
  // type, expectedSize or budgetBytes to the result.
  Json args(const std::string& key, const std::string& id, const std::string& path) {
    return {{"ns", "docs"}, {"key", key}, {"id", id}, {"url", server.url(path)}};
  }
  // Events of one window with the given type.
  std::vector<Json> events(const std::string& label, const std::string& type) {
    std::vector<Json> out;
    for (auto& event : web.window(label)->events())
      if (event["type"] == type) out.push_back(event["data"]);
    return out;
  }
  // Waits for the closing event of one request and returns its data, or null if none came in time.
  // With both a done and a failed event for the same id, the failed one is returned, since it is
  // looked at last.
  Json outcome(const std::string& label, const std::string& id) {
    Json found;
    eventually([&] {
      for (const auto& type : {"cache.fetch.done", "cache.fetch.failed"})
        for (auto& data : events(label, type))
          if (data["id"] == id) found = data;
      return !found.is_null();
    });
    return found;
  }
  // Staging folders lie beside the entries, at root/namespace/.part-something, hence the two
  // nested loops. The error code makes a folder that cannot be opened read as empty instead of
  // throwing.
  bool staging_left() {
    std::error_code ec;
    for (auto& ns : fs::directory_iterator(root, ec))
      for (auto& member : fs::directory_iterator(ns.path(), ec))
        if (member.path().filename().string().starts_with(".part-")) return true;
    return false;
  }

  fs::path root;
  // The store's clock, in milliseconds. It stands still unless a test moves it, so timestamps can
  // be compared exactly, and it is atomic because a test may move it while worker threads exist.
  std::atomic<std::uint64_t> now{1'700'000'000'000};
  // The members are destroyed in reverse order, so the fetcher goes before the client, server,
  // bridge and store it works with, and the clock outlives the store that reads it.
  CacheStore store{[this] { return now.load(); }};
  FakeWebViewHost web;
  Addresses addresses = *Addresses::create(kApp, {"plimo-app", "plimo-app.localhost"});
  Bridge bridge{addresses, web};
  TestHttpsServer server;
  CurlHttpClient http;
  // The last argument tells the fetcher whether a window still exists. For a label that was never
  // created it returns false, and the fetch is refused with "window closed".
  CacheFetch fetcher{store, bridge, http, [this](const std::string& label) { return web.find_window(label) != nullptr; }};
};

TEST(CacheFetch, DownloadsIntoAnEntryAndAnswersLaterRequestsFromTheStore) {
  FetchRig rig("download");
  // The body is 11 bytes long, which is the size checked below, and the charset parameter must be
  // gone from the type that is reported.
  rig.server.reply("/a.txt", {.body = "hello cache", .content_type = "text/html; charset=utf-8"});
  EXPECT_EQ(rig.fetch(rig.args("a", "r1", "/a.txt")), Json::object());
  Json done = rig.outcome("main", "r1");
  EXPECT_EQ(done["cached"], false);
  EXPECT_EQ(done["ns"], "docs");
  EXPECT_EQ(done["key"], "a");
  EXPECT_EQ(done["size"], 11);
  EXPECT_EQ(done["type"], "text/html");
  // The clock has not moved since the rig was built, so the creation time is its exact value.
  EXPECT_EQ(done["createdAt"], rig.now.load());
  EXPECT_EQ(done["inUse"], false);
  EXPECT_TRUE(done["src"].get<std::string>().starts_with("https://plimo-cache.localhost/"));
  std::ifstream body(rig.root / "docs" / "a" / "body");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(body), {}), "hello cache");
  EXPECT_FALSE(rig.staging_left());

  // A later request: no traffic, done at once with cached true and a touch after a minute.
  rig.now += 61'000;
  // The second window asks for the same key after 61,000 ms, just past the minute after which an
  // access is recorded anew.
  EXPECT_EQ(rig.fetch(rig.args("a", "r2", "/a.txt"), "content-61"), Json::object());
  // Read without waiting, unlike outcome(): for a stored entry the event must already be there
  // when fetch returns.
  auto cached = rig.events("content-61", "cache.fetch.done");
  ASSERT_EQ(cached.size(), 1u) << "the event is queued before the reply";
  EXPECT_EQ(cached[0]["cached"], true);
  EXPECT_EQ(cached[0]["lastAccessAt"], rig.now.load());
  // The same src means that the entry keeps its token between requests and windows.
  EXPECT_EQ(cached[0]["src"], done["src"]);
  EXPECT_EQ(rig.server.hits("/a.txt"), 1);
}

// Each BAD_INPUT message names the first field at fault. Rows with two faults prove the order:
// with namespace "Docs" and key "!" the answer is "ns", and with expectedSize 1.5 and budgetBytes
// 0 it is "expectedSize". The last row gets past the argument checks and is refused with FAILED
// instead.
TEST(CacheFetch, ArgumentsAreCheckedInOrder) {
  FetchRig rig("args");
  const std::string url = rig.server.url("/x");
  std::string long_value(4097, 'v');
  struct Case {
    Json args;
    const char* code;
    const char* message;
  } cases[] = {
      {Json::object(), "BAD_INPUT", "ns"},
      {{{"ns", "Docs"}, {"key", "!"}}, "BAD_INPUT", "ns"},
      {{{"ns", "docs"}, {"key", ".hidden"}}, "BAD_INPUT", "key"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", ""}}, "BAD_INPUT", "id"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", "http://127.0.0.1/x"}}, "BAD_INPUT", "url"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", "https://u:p@127.0.0.1/x"}}, "BAD_INPUT", "url"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", "/x"}}, "BAD_INPUT", "url"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"headers", {{"Range", "bytes=0-"}}}}, "BAD_INPUT", "headers"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"headers", {{"content-LENGTH", "1"}}}}, "BAD_INPUT", "headers"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"headers", {{"X-A", long_value}}}}, "BAD_INPUT", "headers"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"headers", {{"X-A", "a\nb"}}}}, "BAD_INPUT", "headers"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"headers", {{"X A", "1"}}}}, "BAD_INPUT", "headers"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"headers", "x"}}, "BAD_INPUT", "headers"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"expectedSize", -1}}, "BAD_INPUT", "expectedSize"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"expectedSize", 1.5}, {"budgetBytes", 0}}, "BAD_INPUT", "expectedSize"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"budgetBytes", 0}}, "BAD_INPUT", "budgetBytes"},
      {{{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"expectedSize", 0}, {"budgetBytes", 5}}, "FAILED", "capacity"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rig.fetch(c.args), (Json{{"code", c.code}, {"message", c.message}})) << c.args.dump();
  Json headers_17 = Json::object();
  // Seventeen short headers, X-0 to X-16, so that it is their number that is refused and not a
  // single name or value.
  for (int i = 0; i < 17; ++i) headers_17["X-" + std::to_string(i)] = "v";
  EXPECT_EQ(rig.fetch({{"ns", "docs"}, {"key", "k"}, {"id", "i"}, {"url", url}, {"headers", headers_17}})["message"], "headers");
  // These arguments are valid but the rig has no window content-ff, so the code is FAILED and not
  // BAD_INPUT.
  EXPECT_EQ(rig.fetch(rig.args("k", "i", "/x"), "content-ff"), (Json{{"code", "FAILED"}, {"message", "window closed"}}));
  // A refusal must come before any traffic: after all the cases above the server has seen no
  // request.
  EXPECT_EQ(rig.server.requests().size(), 0u);
}

// Byte order puts capitals before small letters: "X-Z" comes before "X-a" because Z is 0x5A and a
// is 0x61, and "x-b" comes last. A header with an empty value is still sent.
TEST(CacheFetch, HeadersAreSentAsWrittenInByteOrder) {
  FetchRig rig("headers");
  rig.server.reply("/h", {.body = "x"});
  Json args = rig.args("h", "r", "/h");
  args["headers"] = {{"x-b", "2"}, {"X-Z", ""}, {"Authorization", "Bearer t"}, {"X-a", "1"}};
  rig.fetch(args);
  // The request is complete once the outcome is in, so the server's record can be read below
  // without a race.
  rig.outcome("main", "r");
  auto sent = rig.server.requests().at(0).headers;
  std::vector<std::pair<std::string, std::string>> ours;
  // These three names are not among the test's own headers, so they are dropped before the order
  // is compared.
  for (const auto& header : sent)
    if (header.first != "Host" && header.first != "Accept" && header.first != "User-Agent") ours.push_back(header);
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                      {"Authorization", "Bearer t"}, {"X-Z", ""}, {"X-a", "1"}, {"x-b", "2"}}));
}

// All these requests are admitted; what goes wrong shows only in the event. 401, 403, 404 and 410
// mean the address no longer serves the file and give "expired", while other statuses, a redirect
// and a wrong byte count give "network". Even a 206 with a body fails.
TEST(CacheFetch, FailureReasons) {
  FetchRig rig("reasons");
  struct Case {
    const char* path;
    TestReply reply;
    // The size the page announces, left out of the request when empty. It must match exactly:
    // 200,000 bytes against 100,000 fail, and so do 3 against 10.
    std::optional<std::uint64_t> expected;
    // Null means that the download succeeds. This holds for a missing length and for one written
    // "+4", neither of which may fail the fetch.
    const char* reason;
  } cases[] = {
      {"/401", {.status = 401}, {}, "expired"},
      {"/403", {.status = 403}, {}, "expired"},
      {"/404", {.status = 404}, {}, "expired"},
      {"/410", {.status = 410}, {}, "expired"},
      {"/500", {.status = 500}, {}, "network"},
      {"/206", {.status = 206, .body = "part"}, {}, "network"},
      {"/302", {.status = 302, .headers = {{"Location", "/elsewhere"}}}, {}, "network"},
      {"/short", {.body = std::string(1000, 's'), .content_length = "5000"}, {}, "network"},
      {"/closed", {.body = std::string(100000, 'c'), .close_after = 70000}, {}, "network"},
      {"/longer", {.body = std::string(200000, 'l')}, 100000, "network"},
      {"/shorter-than-expected", {.body = "abc"}, 10, "network"},
      {"/nolength", {.body = "no length here", .content_length = ""}, {}, nullptr},
      {"/plus", {.body = "plus", .content_length = "+4"}, {}, nullptr},
  };
  // Gives each row its own key and request id, so that no row is answered from an entry stored by
  // another.
  int n = 0;
  for (auto& c : cases) {
    rig.server.reply(c.path, c.reply);
    Json args = rig.args("k" + std::to_string(n), "r" + std::to_string(n), c.path);
    if (c.expected) args["expectedSize"] = *c.expected;
    ASSERT_EQ(rig.fetch(args), Json::object()) << c.path;
    Json outcome = rig.outcome("main", "r" + std::to_string(n));
    if (c.reason)
      EXPECT_EQ(outcome["reason"], c.reason) << c.path << " " << outcome.dump();
    else
      EXPECT_EQ(outcome["cached"], false) << c.path << " " << outcome.dump();
    ++n;
  }
  // Checked without waiting, so a worker must have cleared its staging folder by the time its
  // closing event is seen.
  EXPECT_FALSE(rig.staging_left());
  // Failed fetches leave no entry behind.
  EXPECT_FALSE(fs::exists(rig.root / "docs" / "k0"));
  // Rows count from zero, so k11 is "/nolength", the first row that succeeds.
  EXPECT_TRUE(fs::exists(rig.root / "docs" / "k11" / "body"));
}

// The same status means different things depending on who sent it. A 404 from the origin gives
// "expired", but a 404 with which the proxy refuses the tunnel says nothing about the file and
// gives "network".
TEST(CacheFetch, ThroughAProxyTheOriginsAnswerDecides) {
  struct Case {
    std::optional<int> proxy_refuses;
    const char* path;
    TestReply reply;
    const char* reason;  // none: done
  } cases[] = {
      {{}, "/a.txt", {.body = "via proxy", .content_type = "text/plain"}, nullptr},
      {{}, "/missing", {.status = 404}, "expired"},
      {403, "/a.txt", {.body = "never reached"}, "network"},
      {404, "/a.txt", {.body = "never reached"}, "network"},
  };
  for (auto& c : cases) {
    const std::string label = c.path + std::string(c.proxy_refuses ? " refused " + std::to_string(*c.proxy_refuses) : "");
    // Built anew for each case, and before the rig, so that the proxy settings are in place when
    // the HTTP client is made.
    ConnectProxy proxy({.refuse_with = c.proxy_refuses});
    // Outlives the rig, whose destructor waits for the download to end.
    ProxyEnvironment environment(proxy.url());
    FetchRig rig("proxy");
    rig.server.reply(c.path, c.reply);
    ASSERT_EQ(rig.fetch(rig.args("p", "r", c.path)), Json::object()) << label;
    Json outcome = rig.outcome("main", "r");
    if (c.reason) {
      // The whole event is compared, so a failed event carries the id and the reason and nothing
      // else.
      EXPECT_EQ(outcome, (Json{{"id", "r"}, {"reason", c.reason}})) << label;
    } else {
      EXPECT_EQ(outcome["cached"], false) << label << " " << outcome.dump();
      EXPECT_EQ(outcome["size"], c.reply.body.size()) << label;
      std::ifstream body(rig.root / "docs" / "p" / "body");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(body), {}), c.reply.body) << label;
    }
    // One CONNECT per case proves that the traffic went through the proxy, and that a refused
    // tunnel is not tried again.
    EXPECT_EQ(proxy.connects().size(), 1u) << label;
    EXPECT_FALSE(rig.staging_left()) << label;
  }
}

// A type given as a string takes precedence over the response header; if it is malformed it
// becomes application/octet-stream and does not fall back to the header. A value that is not a
// string, such as 42, counts as not given. Cleaning drops parameters and outer spaces but keeps
// the case, so " Video/MP4 ; codecs=x" becomes "Video/MP4".
TEST(CacheFetch, TypeCleaning) {
  FetchRig rig("types");
  rig.server.reply("/t", {.body = "x", .content_type = "text/html; charset=utf-8"});
  rig.server.reply("/none", {.body = "x"});
  struct Case {
    const char* path;
    Json type;
    const char* settled;
  } cases[] = {
      {"/t", nullptr, "text/html"},
      {"/t", "image/png", "image/png"},
      {"/t", "a b/c", "application/octet-stream"},
      {"/t", " Video/MP4 ; codecs=x", "Video/MP4"},
      {"/t", "noslash", "application/octet-stream"},
      {"/t", 42, "text/html"},
      {"/none", nullptr, "application/octet-stream"},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json args = rig.args("t" + std::to_string(n), "t" + std::to_string(n), c.path);
    // A null row sends no type field at all, so the header decides.
    if (!c.type.is_null()) args["type"] = c.type;
    rig.fetch(args);
    EXPECT_EQ(rig.outcome("main", "t" + std::to_string(n))["type"], c.settled) << c.type.dump();
    ++n;
  }
}

// Requests join by namespace and key, not by URL: "b" names another address, yet it gets the
// download that "a" began, and the other address is never asked for.
TEST(CacheFetch, TwoSubscribersShareOneDownloadAndCancelReachesOnlyOne) {
  FetchRig rig("share");
  // Slow enough for progress events and for the others to join.
  rig.server.reply("/slow", {.body = std::string(300000, 'z'), .trickle_bytes = 65536, .trickle_pause = 150ms});
  EXPECT_EQ(rig.fetch(rig.args("s", "a", "/slow")), Json::object());
  EXPECT_EQ(rig.fetch(rig.args("s", "b", "/other-url-ignored"), "content-61"), Json::object());
  EXPECT_EQ(rig.fetch(rig.args("s", "c", "/slow")), Json::object());
  // The key is new, but the window's id "c" still belongs to a running request, and events are
  // told apart by id.
  EXPECT_EQ(rig.fetch(rig.args("other", "c", "/slow")), (Json{{"code", "BAD_INPUT"}, {"message", "duplicate id"}}));
  // Cancelling answers with an empty object whether or not the id is in flight, as the next line
  // shows; only an event tells the difference.
  EXPECT_EQ(rig.fetcher.cancel_method("main", {{"id", "c"}}), Json::object());
  EXPECT_EQ(rig.fetcher.cancel_method("main", {{"id", "never"}}), Json::object());
  Json a = rig.outcome("main", "a");
  Json b = rig.outcome("content-61", "b");
  EXPECT_EQ(a["cached"], false);
  EXPECT_EQ(b["cached"], false);
  EXPECT_EQ(a["src"], b["src"]);
  // "c" ends as cancelled although the download it had joined finished, because "a" and "b" were
  // still waiting for it.
  EXPECT_EQ(rig.outcome("main", "c"), (Json{{"id", "c"}, {"reason", "canceled"}}));
  EXPECT_EQ(rig.server.hits("/slow"), 1);
  EXPECT_EQ(rig.server.hits("/other-url-ignored"), 0);
  auto progress = rig.events("content-61", "cache.fetch.progress");
  ASSERT_FALSE(progress.empty());
  // The total is known from the response length, since the request gave no expectedSize.
  EXPECT_EQ(progress.back()["total"], 300000);
  EXPECT_EQ(progress.back()["id"], "b");
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i]["received"], progress[i - 1]["received"]);
  // "never" was not in flight: no event for it.
  for (auto& failed : rig.events("main", "cache.fetch.failed")) EXPECT_NE(failed["id"], "never");
  // The id is free again once its request ended.
  rig.server.reply("/again", {.body = "again"});
  EXPECT_EQ(rig.fetch(rig.args("again", "a", "/again")), Json::object());
}

// A key stays taken between the cancel and the end of the worker. A new request in that gap cannot
// join a download that is being dropped, so it is told "busy".
TEST(CacheFetch, CancelledDownloadIsBusyUntilItsWorkerEnds) {
  FetchRig rig("busy");
  // The worker is held while it hands out its first progress event, so it cannot notice the
  // cancel before the second request comes.
  std::promise<void> in_progress, go_on;
  std::shared_future<void> released = go_on.get_future().share();
  // Makes the hold happen once. A second progress event would otherwise set the promise again,
  // which throws. Other scripts are let through before the flag is touched, so they cannot use it
  // up.
  std::atomic<bool> first{true};
  // Installed before the fetch starts, so the worker cannot deliver an event while the hook is
  // being set.
  rig.web.window("main")->before_delivery = [&](const std::string& script) {
    if (script.find("cache.fetch.progress") == std::string::npos || !first.exchange(false)) return;
    in_progress.set_value();
    released.wait();
  };
  rig.server.reply("/slow", {.generated_size = 100'000, .trickle_bytes = 10'000, .trickle_pause = 300ms});
  rig.fetch(rig.args("b", "r", "/slow"));
  ASSERT_EQ(in_progress.get_future().wait_for(60s), std::future_status::ready);
  // Runs on its own thread so that the test can go on to the busy check even if cancel does not
  // return while the delivery is held.
  std::thread cancel([&] { rig.fetcher.cancel("main", "r"); });
  // Withdrawn: the download nobody waits for any more is cancelled.
  EXPECT_TRUE(eventually([&] { return rig.store.requests_of("main").empty(); }));
  EXPECT_EQ(rig.fetch(rig.args("b", "r2", "/slow")), (Json{{"code", "FAILED"}, {"message", "busy"}}));
  // Must come before the join: the worker, and perhaps the cancel too, waits for it.
  go_on.set_value();
  cancel.join();
  EXPECT_EQ(rig.outcome("main", "r")["reason"], "canceled");
  // The worker then drops what it had.
  EXPECT_TRUE(eventually([&] { return !rig.staging_left(); }));
  EXPECT_FALSE(fs::exists(rig.root / "docs" / "b")) << "a download nobody waits for is not kept";
}

// A server that stops sending mid-body, with nobody to cancel, ends the fetch as a network
// failure once the idle allowance runs out, instead of holding its key and one of the 16 places
// for the half hour of the body allowance.
TEST(CacheFetch, AStalledBodyEndsAsANetworkFailure) {
  // One second of silence is allowed here, and the server pauses for 300 after its first 10,000
  // bytes, so only the idle limit can end this fetch in time.
  FetchRig rig("idle", {.idle = 1s});
  rig.server.reply("/stall-body", {.generated_size = 100'000, .trickle_bytes = 10'000, .trickle_pause = 300s});
  ASSERT_EQ(rig.fetch(rig.args("s", "s", "/stall-body")), Json::object());
  EXPECT_EQ(rig.outcome("main", "s")["reason"], "network");
  // Checked at once: the staging folder is already gone when the failure is reported.
  EXPECT_FALSE(rig.staging_left());
  EXPECT_FALSE(fs::exists(rig.root / "docs" / "s"));
}

// A server that stalls must not hold a cancelled download's key and one of the 16 places until it
// sends again (the body may take up to 30 minutes): the worker gives up while it waits.
TEST(CacheFetch, ACancelledDownloadOfAStalledServerGivesUpAtOnce) {
  // Built with the default timeouts, so the prompt end must come from the cancel and not from a
  // short idle limit as in the test above.
  FetchRig rig("stalled");
  struct Case {
    const char* path;
    TestReply reply;
    std::uintmax_t staged;  // bytes written before the stall
  } cases[] = {
      {"/stall-head", {.body = "late", .delay_before_head = 300s}, 0},
      {"/stall-body", {.generated_size = 100'000, .trickle_bytes = 10'000, .trickle_pause = 300s}, 10'000},
  };
  // Adds up the body files in the staging folders. While docs does not exist yet the result is 0,
  // and it is also 0 after an error, because file_size then returns a huge value that would spoil
  // the sum.
  auto staged_bytes = [&] {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto& member : fs::directory_iterator(rig.root / "docs", ec))
      if (member.path().filename().string().starts_with(".part-")) bytes += fs::file_size(member.path() / kBodyFile, ec);
    return ec ? 0 : bytes;
  };
  for (const auto& c : cases) {
    rig.server.reply(c.path, c.reply);
    // Drops the slash, so "/stall-head" gives "stall-head", which serves as both entry key and
    // request id.
    const std::string key = std::string(c.path).substr(1);
    rig.fetch(rig.args(key, key, c.path));
    // Waiting for the head, or for more of the body.
    ASSERT_TRUE(eventually([&] { return rig.server.hits(c.path) == 1 && staged_bytes() == c.staged; })) << c.path;
    rig.fetcher.cancel("main", key);
    EXPECT_EQ(rig.outcome("main", key)["reason"], "canceled") << c.path;
    // The worker gives up while it waits, and its key is free again.
    EXPECT_TRUE(eventually([&] { return !rig.staging_left(); }, 20s)) << c.path;
    // Asked again until it is admitted. A refused request does not occupy its id, so the same one
    // can be used for each try.
    EXPECT_TRUE(eventually([&] { return rig.fetch(rig.args(key, key + "-again", "/nothing")) == Json::object(); }, 20s))
        << c.path << ": not busy";
    // This request ends by itself, which shows that the second download for the key really ran.
    EXPECT_EQ(rig.outcome("main", key + "-again")["reason"], "expired");
  }
}

// The limit of 16 counts downloads, not requests. A seventeenth key is refused, while a request
// for k3 from the other window joins a running download and needs no place of its own.
TEST(CacheFetch, SixteenDownloadsAtMostButJoiningIsAlwaysAccepted) {
  FetchRig rig("limit");
  // The delayed head keeps all sixteen downloads running until the server is released below.
  rig.server.reply("/stall", {.body = "s", .delay_before_head = 20s});
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.fetch(rig.args("k" + std::to_string(i), "r" + std::to_string(i), "/stall")), Json::object());
  EXPECT_EQ(rig.fetch(rig.args("k16", "r16", "/stall")), (Json{{"code", "FAILED"}, {"message", "too many"}}));
  EXPECT_EQ(rig.fetch(rig.args("k3", "join", "/stall"), "content-61"), Json::object());
  rig.server.release();
  EXPECT_EQ(rig.outcome("content-61", "join")["key"], "k3");
}

// The sum for docs is 100 bytes stored, 50 expected by the running download and 30 for the new
// one, 180 in all. A budget of 179 is refused and 180 is accepted.
TEST(CacheFetch, BudgetCountsStoredBytesAndOtherDownloadsOfTheNamespace) {
  FetchRig rig("budget");
  rig.server.reply("/100", {.body = std::string(100, 'x')});
  rig.fetch(rig.args("stored", "s", "/100"));
  ASSERT_EQ(rig.outcome("main", "s")["size"], 100);
  rig.server.reply("/stall", {.body = std::string(50, 'y'), .delay_before_head = 20s});
  Json running = rig.args("running", "run", "/stall");
  running["expectedSize"] = 50;
  rig.fetch(running);
  // The 1000 bytes expected in another namespace must not count; if they did, the budget of 180
  // would be refused as well.
  Json other_ns = {{"ns", "other"}, {"key", "o"}, {"id", "o"}, {"url", rig.server.url("/stall")}, {"expectedSize", 1000}};
  rig.fetch(other_ns);

  Json candidate = rig.args("new", "n", "/100");
  candidate["expectedSize"] = 30;
  candidate["budgetBytes"] = 179;
  EXPECT_EQ(rig.fetch(candidate), (Json{{"code", "FAILED"}, {"message", "capacity"}}));
  candidate["budgetBytes"] = 180;
  candidate["expectedSize"] = 30;
  rig.server.reply("/30", {.body = std::string(30, 'n')});
  // The address changes too, because the 100 bytes of the first one would not match an expected
  // size of 30 and the fetch would fail.
  candidate["url"] = rig.server.url("/30");
  EXPECT_EQ(rig.fetch(candidate), Json::object());
  EXPECT_EQ(rig.outcome("main", "n")["size"], 30);
  Json huge = rig.args("huge", "h", "/30");
  // By now docs counts 130 stored and 50 running bytes. The largest 64-bit number plus 180 would
  // wrap to 179 and fit the budget, so the refusal shows that the sum stops at the maximum.
  huge["expectedSize"] = std::numeric_limits<std::uint64_t>::max();
  huge["budgetBytes"] = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(rig.fetch(huge)["message"], "capacity") << "sums saturate instead of wrapping";
}

// The released window waits on one download together with main and on one alone, and it pins an
// entry. All three must be given up without touching what main holds.
TEST(CacheFetch, ReleasingAWindowEndsItsRequestsAndPins) {
  FetchRig rig("release");
  rig.server.reply("/stall", {.body = "s", .delay_before_head = 20s});
  rig.fetch(rig.args("shared", "m", "/stall"));
  rig.fetch(rig.args("shared", "c", "/stall"), "content-61");
  rig.fetch(rig.args("alone", "c2", "/stall"), "content-61");
  for (const char* key : {"x", "y"}) {
    // Entries x and y are laid down by hand as a one-byte body and its metadata, so that there is
    // something to pin without a download.
    write_file(rig.root / "docs" / key / kBodyFile, "v");
    write_file(rig.root / "docs" / key / kMetaFile, serialize_meta({1, "text/plain", 1, 1}));
  }
  // The window check that set_pins makes; true says that the window is still there.
  const auto open = [] { return true; };
  ASSERT_TRUE(rig.store.set_pins("content-61", "docs", {"x"}, open));
  ASSERT_TRUE(rig.store.set_pins("main", "docs", {"y"}, open));
  rig.fetcher.release_window("content-61");
  EXPECT_EQ(rig.outcome("content-61", "c")["reason"], "canceled");
  EXPECT_EQ(rig.outcome("content-61", "c2")["reason"], "canceled");
  std::map<std::string, bool> in_use;
  // Collected into a map, so the order in which the store lists its entries does not matter.
  for (const auto& listed : rig.store.list("docs")) in_use[listed["key"]] = listed["inUse"].get<bool>();
  EXPECT_EQ(in_use, (std::map<std::string, bool>{{"x", false}, {"y", true}}));
  EXPECT_TRUE(rig.store.requests_of("content-61").empty());
  EXPECT_EQ(rig.store.requests_of("main"), std::vector<std::string>{"m"}) << "main still waits";
  rig.server.release();
  // The shared download was not cancelled with the released window: once the server goes on, main
  // still gets its file.
  EXPECT_EQ(rig.outcome("main", "m")["cached"], false);
}

// The main window of a page, ready for events, for the cases that bring their own HTTP client.
struct OneWindow {
  OneWindow() {
    platform::WindowSpec spec;
    spec.label = "main";
    web.create_window(std::move(spec));
    web.window("main")->set_url(std::string(kApp));
    bridge.mark_ready("main");
  }
  // The request's done or failed event, or null while there is none.
  Json outcome(const std::string& id) {
    for (auto& event : web.window("main")->events())
      if (event["type"] != "cache.fetch.progress" && event["data"]["id"] == id) return event["data"];
    return nullptr;
  }
  FakeWebViewHost web;
  Addresses addresses = *Addresses::create(kApp, {"plimo-app", "plimo-app.localhost"});
  Bridge bridge{addresses, web};
};

// A server that sends a head without a length and a first piece, then nothing until the
// transfer is abandoned.
class StallingHttp : public HttpClient {
 public:
  HttpOutcome get(const HttpRequest&, const HttpCallbacks& callbacks) override {
    // With no length given, the byte count cannot tell a body cut short from a complete one.
    callbacks.on_head({200, std::nullopt, "text/plain"});
    callbacks.on_body("the first half");
    // Set after the first piece has been handed over, so a test that waits for it knows that the
    // worker is in mid-transfer.
    sent = true;
    eventually([&] { return callbacks.abandoned(); });
    // The return value alone says that the transfer was broken off; the callbacks have reported a
    // good status and some bytes.
    return HttpOutcome::StoppedByCaller;
  }
  std::atomic<bool> sent{false};
};

// "the first half" looks like a whole body when no length was sent. Unless the fetcher goes by the
// client's outcome, quitting would store the piece as a finished entry.
TEST(CacheFetch, QuittingDuringATransferWithoutLengthCommitsNothing) {
  auto dir = fresh_dir("quit");
  const fs::path root = dir / "plimo-cache";
  CacheStore store{system_now_ms};
  ASSERT_TRUE(testing::done(store.initialize(root)));
  store.wait_until_repaired();
  OneWindow window;
  StallingHttp http;
  // Held by pointer so that the test can destroy the fetcher at a chosen moment while the store,
  // the bridge and the client live on.
  auto fetcher = std::make_unique<CacheFetch>(store, window.bridge, http, [](const std::string&) { return true; });
  fetcher->fetch("main", {{"ns", "docs"}, {"key", "x"}, {"id", "r"}, {"url", "https://files.example/x"}});
  ASSERT_TRUE(eventually([&] { return http.sent.load(); }));
  auto staging = [&] {
    std::error_code ec;
    for (auto& member : fs::directory_iterator(root / "docs", ec))
      if (member.path().filename().string().starts_with(".part-")) return true;
    return false;
  };
  std::thread quitting;
  {
    // The state lock held (by a pin whose window check waits) so that the worker sees the quit
    // before its record is marked cancelled, as it may when the program quits; it is done with
    // its staging directory before it waits to deliver.
    std::promise<void> held, release;
    // The list of pins is empty, so the call changes nothing that matters here; it only keeps the
    // lock for as long as its window check waits.
    std::thread holder([&] {
      store.set_pins("main", "docs", {}, [&] {
        held.set_value();
        release.get_future().wait();
        return true;
      });
    });
    // Quitting must not begin before the lock is held, or the worker could find its record already
    // cancelled and the order under test would not occur.
    held.get_future().wait();
    // Destroying the fetcher may block while the lock is held, so it runs on its own thread.
    quitting = std::thread([&] { fetcher.reset(); });
    // Checked before the lock is released, which proves that the worker clears its staging folder
    // without needing the lock.
    EXPECT_TRUE(eventually([&] { return !staging(); }));
    release.set_value();
    holder.join();
  }
  quitting.join();
  EXPECT_FALSE(fs::exists(root / "docs" / "x"));
  // A second store on the same folder shows that the next start finds nothing of the broken
  // transfer either.
  CacheStore next_start{system_now_ms};
  ASSERT_TRUE(testing::done(next_start.initialize(root)));
  EXPECT_TRUE(next_start.list("docs").empty());
  fs::remove_all(dir);
}

// A server that answers at once with a five-byte body.
class InstantHttp : public HttpClient {
 public:
  // The length is passed as text, as a header would carry it, and it matches the five bytes of
  // "hello".
  HttpOutcome get(const HttpRequest&, const HttpCallbacks& callbacks) override {
    callbacks.on_head({200, "5", "text/plain"});
    callbacks.on_body("hello");
    return HttpOutcome::Finished;
  }
};

// Races removals against commits. If an entry could be removed between its commit and the making
// of the token for its done event, that token would outlive the entry.
TEST(CacheFetch, ARemovalRightAfterTheCommitTakesTheDoneEventsTokenWithIt) {
  auto dir = fresh_dir("remove-after-commit");
  const fs::path root = dir / "plimo-cache";
  CacheStore store{system_now_ms};
  ASSERT_TRUE(testing::done(store.initialize(root)));
  store.wait_until_repaired();
  OneWindow window;
  InstantHttp http;
  CacheFetch fetcher{store, window.bridge, http, [](const std::string&) { return true; }};
  // What cache.remove does, as often as it can: the entry goes whenever no fetch guards it.
  std::atomic<bool> stop{false};
  // Removes the same key without pause. While a fetch is running the entry is guarded, so the
  // remover gets its chance as soon as the commit is over.
  std::thread remover([&] {
    while (!stop) {
      store.remove_entries("docs", {"k"});
      std::this_thread::yield();  // a gap in which a fetch can be admitted
    }
  });
  int stale = 0;
  // Whether the two threads meet at the critical moment is a matter of timing, so the race is run
  // 300 times, each round under its own id.
  for (int round = 0; round < 300; ++round) {
    const std::string id = "r" + std::to_string(round);
    // A removal under way answers "busy" until it has settled: asked again at once.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (bool admitted = false; !admitted;) {
      try {
        fetcher.fetch("main", {{"ns", "docs"}, {"key", "k"}, {"id", id}, {"url", "https://files.example/k"}});
        admitted = true;
      } catch (const BridgeFailure& refused) {
        // Any refusal other than "busy" is an error; "busy" is expected here, because the remover
        // may hold the key at that moment.
        ASSERT_EQ(refused.message(), "busy");
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        std::this_thread::yield();
      }
    }
    Json done;
    ASSERT_TRUE(eventually([&] {
      done = window.outcome(id);
      return !done.is_null();
    }));
    // The token is judged only after the entry's folder is gone. It is the part of src that
    // follows kSrcPrefix, and it must no longer resolve.
    ASSERT_TRUE(eventually([&] { return !fs::exists(root / "docs" / "k"); }));
    // Removed: the token the event named is gone with the entry, never left for the next fetch.
    if (store.resolve_token(done["src"].get<std::string>().substr(kSrcPrefix.size()))) ++stale;
  }
  stop = true;
  remover.join();
  EXPECT_EQ(stale, 0);
  fs::remove_all(dir);
}

// The user's folder holds a subfolder named like the key, so following the link would put the
// cache's files beside the user's own.
TEST(CacheFetch, ALinkInTheNamespacesPlaceGoesAloneAndTheFolderIsMadeAnew) {
  auto dir = fresh_dir("linked-ns");
  const fs::path root = dir / "plimo-cache";
  const fs::path user = dir / "user-folder";
  fs::create_directories(user / "k");
  std::ofstream(user / "k" / "mine.txt") << "the user's";
  CacheStore store{system_now_ms};
  ASSERT_TRUE(testing::done(store.initialize(root)));
  store.wait_until_repaired();
  // Made after the repair has finished, so it is the fetch and not the start that finds the link.
  // Where links cannot be made, the test is skipped.
  if (!testing::make_folder_link(user, root / "docs")) GTEST_SKIP() << "no folder links here";
  OneWindow window;
  InstantHttp http;
  CacheFetch fetcher{store, window.bridge, http, [](const std::string&) { return true; }};
  fetcher.fetch("main", {{"ns", "docs"}, {"key", "k"}, {"id", "r"}, {"url", "https://files.example/k"}});
  Json done;
  ASSERT_TRUE(eventually([&] { return !(done = window.outcome("r")).is_null(); }));
  EXPECT_EQ(done["size"], 5);
  // The link itself was replaced by a real folder, and the file check below shows that its target
  // was not emptied along the way.
  EXPECT_FALSE(fs::is_symlink(root / "docs"));
  EXPECT_TRUE(store.load("docs", "k"));
  EXPECT_TRUE(fs::exists(user / "k" / "mine.txt"));
  fs::remove_all(dir);
}

// The two tests below run a fetch in a child process of this test program: one with a file
// size limit (a full disk), one killed in the middle of a download.
const char* child_mode() { return std::getenv("PLIMO_FETCH_CHILD"); }

// Disabled, so that only the tests below run it, in their child process.
TEST(CacheFetchChild, DISABLED_ChildProcess) {
  // Run by hand, without the variable, the test stops here, before the null results of the other
  // getenv calls are used.
  ASSERT_TRUE(child_mode());
  fs::path root = std::getenv("PLIMO_FETCH_ROOT");
  CacheStore store{system_now_ms};
  ASSERT_TRUE(testing::done(store.initialize(root)));
  store.wait_until_repaired();
  OneWindow window;
  CurlHttpClient http{std::getenv("PLIMO_FETCH_CA")};
  CacheFetch fetcher{store, window.bridge, http, [](const std::string&) { return true; }};
  // Set after the store has started, so that it is the download of 1,048,576 bytes that meets the
  // limit of 100,000.
  if (std::string(child_mode()) == "disk") testing::limit_file_size(100'000);
  fetcher.fetch("main", {{"ns", "docs"}, {"key", "big"}, {"id", "r"}, {"url", std::getenv("PLIMO_FETCH_URL")}});
  // Progress may come first; the fetch's one terminal event is what the parent judges.
  auto terminal = [&]() -> std::optional<Json> {
    for (const auto& event : window.web.window("main")->events())
      if (event["type"] != "cache.fetch.progress") return event["data"];
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return terminal().has_value(); }, 60s));
  // The parent finds the outcome by this prefix in the child's output, so the wording must stay in
  // step with the parent test.
  std::cout << "OUTCOME " << terminal()->dump() << std::endl;
}

// Each string has the form NAME=value, and the names must match those the child reads with getenv.
// The child trusts the parent's server through the CA file.
std::vector<std::string> child_env(const std::string& mode, const fs::path& root, const TestHttpsServer& server,
                                   const std::string& path) {
  return {"PLIMO_FETCH_CHILD=" + mode, "PLIMO_FETCH_ROOT=" + root.string(), "PLIMO_FETCH_CA=" + server.ca_file().string(),
          "PLIMO_FETCH_URL=" + server.url(path)};
}

// Must equal the suite and test name of the child test above, including DISABLED_, or the child
// would run nothing.
constexpr const char* kChildTest = "CacheFetchChild.DISABLED_ChildProcess";

TEST(CacheFetch, FullDiskGivesDiskLeavesNoStagingAndKeepsOtherEntries) {
  auto dir = fresh_dir("disk");
  TestHttpsServer server;
  server.reply("/big", {.generated_size = 1 << 20});
  // An entry fetched earlier, larger than the limit the child runs under.
  const fs::path kept = dir / "plimo-cache" / "docs" / "kept";
  // At 300,000 bytes the entry is three times the child's file size limit, so it could not be
  // written again there; it must be left alone.
  const std::string kept_body(300'000, 'k');
  fs::create_directories(kept);
  std::ofstream(kept / kBodyFile, std::ios::binary) << kept_body;
  // The metadata gives the body's true size, so the entry is a valid one that the child's start
  // has no reason to drop.
  std::ofstream(kept / kMetaFile) << serialize_meta({kept_body.size(), "text/plain", 5, 5});

  const auto child = testing::run_test_in_child(kChildTest, child_env("disk", dir / "plimo-cache", server, "/big"));
  EXPECT_NE(child.output.find(R"(OUTCOME {"id":"r","reason":"disk"})"), std::string::npos) << child.output;
  EXPECT_TRUE(child.passed()) << child.output;
  std::vector<std::string> left;
  for (auto& member : fs::directory_iterator(dir / "plimo-cache" / "docs")) left.push_back(member.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept"}) << "no staging directory, no entry of the failed fetch";
  CacheStore store{system_now_ms};
  ASSERT_TRUE(testing::done(store.initialize(dir / "plimo-cache")));
  ASSERT_EQ(store.list("docs").size(), 1u);
  std::ifstream body(kept / kBodyFile, std::ios::binary);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 300,000 bytes.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(body), {}) == kept_body);
  fs::remove_all(dir);
}

TEST(CacheFetch, ACrashMidDownloadLeavesStagingThatTheNextStartSweeps) {
  auto dir = fresh_dir("crash");
  TestHttpsServer server;
  // 1,048,576 bytes in pieces of 4096 make 256 pieces, and with 50 ms between them the download
  // lasts over 12 seconds, long enough to be killed midway.
  server.reply("/trickle", {.generated_size = 1 << 20, .trickle_bytes = 4096, .trickle_pause = 50ms});
  pid_t pid = testing::start_test_in_child(kChildTest, child_env("crash", dir / "plimo-cache", server, "/trickle"),
                                           dir / "out.txt");
  // Asks for the body file as well as the folder, so the child is killed only once it has begun to
  // store the download.
  auto staged = [&] {
    std::error_code ec;
    for (auto& member : fs::directory_iterator(dir / "plimo-cache" / "docs", ec))
      if (member.path().filename().string().starts_with(".part-") && fs::exists(member.path() / "body")) return true;
    return false;
  };
  // SIGKILL cannot be caught, so no destructor in the child tidies up, and waitpid makes sure that
  // the child is gone before the folder is looked at.
  ASSERT_TRUE(eventually(staged, 20s));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Confirms that the crash did leave staging behind; without this the check after the restart
  // could pass with nothing to sweep.
  ASSERT_TRUE(staged());
  CacheStore store{system_now_ms};
  ASSERT_TRUE(testing::done(store.initialize(dir / "plimo-cache")));
  // The sweep is part of the repair, so the folder may be judged only after this wait.
  store.wait_until_repaired();
  EXPECT_FALSE(staged());
  // Only the staging folder goes; the namespace folder that held it stays.
  EXPECT_TRUE(fs::exists(dir / "plimo-cache" / "docs"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plimo::cache
