/*
 * These tests check how cached bodies are served over a URL: the status, the exact header list and
 * the bytes for a token, a method and an optional Range header. An entry is written to disk first,
 * and the token cut from its src is then put into request URLs. Most tests use respond for the
 * full answer; others take plan and execute separately, to change the file between the two or to
 * look at a large answer without reading it. Headers are compared as ordered lists, so their order
 * is part of what is tested.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "cache/cache_rules.hpp"
#include "cache/cache_store.hpp"
#include "cache/meta.hpp"
#include "cache/scheme_server.hpp"
#include "support/scheme_headers.hpp"
#include "support/temp_dir.hpp"
#include "support/file_text.hpp"

namespace plimo::cache {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using platform::SchemeRequest;
using platform::SchemeResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint64_t kT0 = 1'700'000'000'000;
constexpr const char* kOrigin = "https://plimo.example";
// Ends in a slash, so a token can be appended directly.
constexpr const char* kHost = "https://plimo-cache.localhost/";
constexpr std::uint64_t kMiB = 1 << 20;

// The headers shared by the answers, built by a common helper for the allowed origin and the given
// content type.
Headers fixed(const std::string& type) { return plimo::testing::fixed_scheme_headers(kOrigin, type); }

// Appends at the end, because the expected headers must stand in the same order as those sent.
Headers with(Headers headers, const Headers& more) {
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

// Keeps its entries in the namespace "media" of a real store, with a server on top that allows
// kOrigin.
class CacheSchemeServerTest : public ::testing::Test {
 protected:
  // Throws on a failed start, since a constructor cannot use gtest's ASSERT macros, and lets the
  // repair end before a test writes entries.
  CacheSchemeServerTest() {
    if (!store.initialize(root)) throw std::runtime_error("initialize failed");
    store.wait_until_repaired();
  }
  fs::path body_path(const std::string& key) const { return root / "media" / key / "body"; }

  // Writes an entry and returns its token. Bodies of `size` bytes without content are sparse
  // files, so large entries cost no disk space and read back as zeros.
  std::string put(const std::string& key, const std::string& body, const std::string& type = "video/mp4") {
    fs::create_directories(root / "media" / key);
    std::ofstream(body_path(key), std::ios::binary) << body;
    return finish(key, body.size(), type);
  }
  // Creates an empty file and then extends it to the wanted size. The stream is closed at the end
  // of its statement, so the file exists when resize_file runs; resizing a missing file would
  // throw.
  std::string put_sparse(const std::string& key, std::uint64_t size) {
    fs::create_directories(root / "media" / key);
    std::ofstream(body_path(key), std::ios::binary).flush();
    fs::resize_file(body_path(key), size);
    return finish(key, size, "video/mp4");
  }
  // Completes an entry whose body is already written. The record's size must equal the body's
  // length or the entry does not validate. The store builds the src for this record, and what
  // follows the prefix is the token.
  std::string finish(const std::string& key, std::uint64_t size, const std::string& type) {
    Meta meta{size, type, kT0, kT0};
    std::ofstream(root / "media" / key / "meta.json", std::ios::binary) << serialize_meta(meta);
    return store.entry_object("media", key, meta)["src"].get<std::string>().substr(kSrcPrefix.size());
  }

  static SchemeRequest request(std::string method, std::string url, Headers headers = {}) {
    return {std::move(method), std::move(url), std::move(headers)};
  }
  // Goes through respond, so the body is read as well as planned.
  SchemeResponse get(const std::string& token, Headers headers = {}) {
    return server.respond(request("GET", kHost + token, std::move(headers)));
  }

  // Declaration order matters: the root comes from the temporary directory, the store reads now,
  // and the server refers to the store. Reverse destruction ends the server first and the
  // directory last.
  testing::TempDir temp{"scheme"};
  fs::path root = temp.path();
  std::atomic<std::uint64_t> now{kT0};
  CacheStore store{[this] { return now.load(); }};
  SchemeServer server{store, kOrigin};
};

// Since 7 is odd, the byte values repeat only after 256 positions. In a body of 100 bytes each
// value occurs once, so a slice that is off by one cannot compare equal.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + 3);
  return out;
}

// A last position past the end is cut to 99, and a suffix longer than the entry means all of it. A
// range that starts at or after 100, ends before it starts, or does not parse gets 416 with the
// size. One leading plus sign and leading zeros are accepted, spaces are not. Positions up to
// 18446744073709551615 fit into 64 bits; one more is refused instead of wrapping.
TEST_F(CacheSchemeServerTest, RangeHeaderOnAHundredByteEntry) {
  const std::string body = pattern(100);
  const std::string token = put("clip", body);
  // The start and length name the expected slice of the body; a 416 row uses 0 and 0 for an empty
  // one.
  struct Case {
    Headers headers;
    int status;
    std::string content_range;  // empty: no such header
    std::uint64_t start;
    std::uint64_t length;
  } cases[] = {
      {{}, 200, "", 0, 100},
      {{{"Range", "bytes=0-"}}, 206, "bytes 0-99/100", 0, 100},
      {{{"Range", "bytes=-10"}}, 206, "bytes 90-99/100", 90, 10},
      {{{"Range", "bytes=-500"}}, 206, "bytes 0-99/100", 0, 100},
      {{{"Range", "bytes=-100"}}, 206, "bytes 0-99/100", 0, 100},
      {{{"Range", "bytes=10-20"}}, 206, "bytes 10-20/100", 10, 11},
      {{{"Range", "bytes=99-99"}}, 206, "bytes 99-99/100", 99, 1},
      {{{"Range", "bytes=0-0"}}, 206, "bytes 0-0/100", 0, 1},
      {{{"Range", "bytes=0-1000000"}}, 206, "bytes 0-99/100", 0, 100},
      {{{"Range", "bytes=0-18446744073709551615"}}, 206, "bytes 0-99/100", 0, 100},
      {{{"Range", "bytes=-18446744073709551615"}}, 206, "bytes 0-99/100", 0, 100},
      {{{"Range", "bytes=+5-+9"}}, 206, "bytes 5-9/100", 5, 5},
      {{{"Range", "bytes=007-08"}}, 206, "bytes 7-8/100", 7, 2},
      {{{"Range", "bytes=5-9-"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=50-20"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=100-"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=100-200"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=-0"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=-"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=0-1,5-6"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "items=0-1"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "Bytes=0-1"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes="}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=5"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes= 5-9"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=5 -9"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=5-9 "}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=\t5-9"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=++5-9"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=+-9"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=-+"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=-5-9"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=0x1-9"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=18446744073709551616-"}}, 416, "bytes */100", 0, 0},
      {{{"Range", "bytes=0-18446744073709551616"}}, 416, "bytes */100", 0, 0},
      // Values that are not plain ASCII text are not range requests at all.
      {{{"Range", ""}}, 200, "", 0, 100},
      {{{"Range", "bytes=0-1\x80"}}, 200, "", 0, 100},
      {{{"Range", "bytes=0-1\x7f"}}, 200, "", 0, 100},
      {{{"Range", "bytes=0-1\n"}}, 200, "", 0, 100},
      {{{"Range", "\xff"}}, 200, "", 0, 100},
      // Any spelling of the name; the first header counts, even when it is empty.
      {{{"range", "bytes=1-2"}}, 206, "bytes 1-2/100", 1, 2},
      {{{"RANGE", "bytes=1-2"}, {"Range", "bytes=3-4"}}, 206, "bytes 1-2/100", 1, 2},
      {{{"Range", ""}, {"Range", "bytes=3-4"}}, 200, "", 0, 100},
      {{{"X-Range", "bytes=3-4"}, {"Accept", "*/*"}}, 200, "", 0, 100},
  };
  for (const auto& c : cases) {
    // Failures are labelled with the first header's value only, so rows that differ in a later
    // header or in the name can share a label.
    std::string label = c.headers.empty() ? "(none)" : c.headers[0].second;
    SchemeResponse response = get(token, c.headers);
    EXPECT_EQ(response.status, c.status) << label;
    Headers expected = fixed("video/mp4");
    // Content-Range comes before Content-Length. Refused ranges carry both as well, with a length
    // of 0.
    if (!c.content_range.empty()) expected.emplace_back("Content-Range", c.content_range);
    expected.emplace_back("Content-Length", std::to_string(c.length));
    EXPECT_EQ(response.headers, expected) << label;
    EXPECT_EQ(response.body.view(), body.substr(c.start, c.length)) << label;
  }
}

TEST_F(CacheSchemeServerTest, AnEmptyEntryHasNoSatisfiableRange) {
  const std::string token = put("empty", "");
  const Headers no_range = with(fixed("video/mp4"), {{"Content-Length", "0"}});
  const Headers unsatisfiable = with(fixed("video/mp4"), {{"Content-Range", "bytes */0"}, {"Content-Length", "0"}});
  struct Case {
    std::string method;
    Headers headers;
    int status;
    Headers expected;
  } cases[] = {
      {"GET", {}, 200, no_range},
      {"HEAD", {}, 200, no_range},
      {"GET", {{"Range", "bytes=0-"}}, 416, unsatisfiable},
      {"GET", {{"Range", "bytes=-1"}}, 416, unsatisfiable},
      {"GET", {{"Range", "nonsense"}}, 416, unsatisfiable},
      {"HEAD", {{"Range", "bytes=0-"}}, 416, unsatisfiable},
      {"GET", {{"Range", "bytes=0-\xc3\xa9"}}, 200, no_range},
  };
  for (const auto& c : cases) {
    SchemeResponse response = server.respond(request(c.method, kHost + token, c.headers));
    EXPECT_EQ(response.status, c.status) << c.method;
    EXPECT_EQ(response.headers, c.expected) << c.method;
    EXPECT_EQ(response.body.view(), "");
  }
}

// Scheme, host and port play no part, and a query or fragment is dropped. What remains must match
// the token exactly: a further path segment, an escaped space, other letter case or an extra
// character gives 404. A token in the query is not looked at.
TEST_F(CacheSchemeServerTest, TheTokenIsThePathWithoutLeadingSlashes) {
  const std::string token = put("clip", "hello");
  std::string upper = token;
  // The cast is needed because toupper is undefined for negative values, which a plain char can
  // hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {kHost + token, 200},
      {kHost + token + "?v=2", 200},
      {kHost + token + "#t=10", 200},
      {"https://plimo-cache.localhost//" + token, 200},
      {"https://plimo-cache.localhost:8443/" + token, 200},
      {"plimo-cache://localhost/" + token, 200},
      {"/" + token + "?v=2", 200},
      {"///" + token, 200},
      {kHost + token + "/x", 404},
      {kHost + token + "%20", 404},
      {kHost + upper, 404},
      {kHost + std::string("x") + token, 404},
      {kHost, 404},
      {"https://plimo-cache.localhost", 404},
      {"https://plimo-cache.localhost?" + token, 404},
      {"", 404},
  };
  for (const auto& c : cases) {
    SchemeResponse response = server.respond(request("GET", c.url));
    EXPECT_EQ(response.status, c.status) << c.url;
    if (c.status == 200) {
      EXPECT_EQ(response.body.view(), "hello") << c.url;
    } else {
      // A token that is not found gets the fixed headers alone, without a Content-Length.
      EXPECT_EQ(response.headers, fixed("application/octet-stream")) << c.url;
      EXPECT_EQ(response.body.view(), "") << c.url;
    }
  }
}

// OPTIONS gets 204 for a live token and other methods get 405, with no body and with the Range
// header ignored. Method names are case-sensitive, so "get" is refused too.
TEST_F(CacheSchemeServerTest, MethodsOtherThanGetAndHeadLookNothingUp) {
  const std::string token = put("clip", "hello");
  // The clock moves on before the requests, so if one of them counted as a use, the stored access
  // time would change and the file comparison below would fail.
  now = kT0 + 3'600'000;
  const std::string meta_before = read_file(root / "media" / "clip" / "meta.json");
  struct Case {
    std::string method;
    std::string url;
    int status;
  } cases[] = {
      {"OPTIONS", kHost + token, 204},
      {"OPTIONS", kHost + token + "?v=2", 204},
      {"POST", kHost + token, 405},
      {"PUT", kHost + token, 405},
      {"get", kHost + token, 405},
      {"", kHost + token, 405},
  };
  for (const auto& c : cases) {
    SchemeResponse response = server.respond(request(c.method, c.url, {{"Range", "bytes=0-1"}}));
    EXPECT_EQ(response.status, c.status) << c.method;
    EXPECT_EQ(response.headers, fixed("application/octet-stream")) << c.method;
    EXPECT_EQ(response.body.view(), "") << c.method;
  }
  EXPECT_EQ(read_file(root / "media" / "clip" / "meta.json"), meta_before);
  // GET and HEAD do use the entry.
  EXPECT_EQ(server.respond(request("HEAD", kHost + token)).status, 200);
  // No GET was sent in this test, so it is the HEAD request alone that moved the access time.
  EXPECT_EQ(store.load("media", "clip")->last_access_at, kT0 + 3'600'000);
}

// The loopback listener is open to every local process: a preflight that names no entry learns
// neither that there is an allowed origin nor which one.
TEST_F(CacheSchemeServerTest, APreflightForNoEntryTellsNothing) {
  // This token was valid until its entry was removed, so it tests a stale name and not merely a
  // malformed one.
  const std::string stale = put("clip", "hello");
  ASSERT_EQ(store.remove_entries("media", {"clip"}), 1u);
  const std::string live = put("other", "hello");
  // Spelled out instead of built with fixed(), which takes the allowed origin; no header here may
  // carry it.
  const Headers silent = {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"},
                          {"Accept-Ranges", "bytes"}};
  // Covers no token, an unknown one, the stale one, a live one with extra path, and a bare slash.
  // The request names the allowed origin each time, and that must not change the answer.
  for (const std::string& url : {std::string(kHost), std::string(kHost) + "nothing", kHost + stale,
                                 kHost + live + "/x", std::string("/")}) {
    SchemeResponse response = server.respond(request("OPTIONS", url, {{"Origin", kOrigin}}));
    EXPECT_EQ(response.status, 404) << url;
    EXPECT_EQ(response.headers, silent) << url;
    EXPECT_EQ(response.body.view(), "") << url;
  }
}

// A type is sent unchanged if it is printable ASCII with inner spaces or tabs. Line breaks, DEL,
// non-ASCII bytes, a space at either end and an empty string lead to the generic type. A line
// break that got through would let the record add a header of its own, as the Set-Cookie row tries
// to.
TEST_F(CacheSchemeServerTest, ARecordTypeThatCannotBeAHeaderFallsBack) {
  struct Case {
    std::string type;
    std::string sent;
  } cases[] = {
      {"video/mp4", "video/mp4"},
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"text/plain;\tq=1", "text/plain;\tq=1"},
      {"text/plain\r\nSet-Cookie: a=b", "application/octet-stream"},
      {"text/plain\x7f", "application/octet-stream"},
      {"\xe8\xa7\x86\xe9\xa2\x91/mp4", "application/octet-stream"},
      {" text/plain", "application/octet-stream"},
      {"text/plain ", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own key, t0, t1 and so on, so that no case reuses an entry written for
    // another.
    const std::string token = put("t" + std::to_string(n++), "abc", c.type);
    SchemeResponse response = get(token, {{"Range", "bytes=0-0"}});
    // Only the type is replaced; the entry itself is still served, here one byte of three.
    EXPECT_EQ(response.status, 206) << c.type;
    EXPECT_EQ(response.headers, with(fixed(c.sent), {{"Content-Range", "bytes 0-0/3"}, {"Content-Length", "1"}}))
        << c.type;
  }
}

// Both tokens are made while their entries are valid. One body is then deleted and the other cut
// to 4 bytes while its record says 5. The lookup fails before the record is used, so the answer
// has the generic type and not video/mp4.
TEST_F(CacheSchemeServerTest, EntriesThatNoLongerValidateAreNotFound) {
  const std::string deleted = put("deleted", "hello");
  const std::string shrunk = put("shrunk", "hello");
  fs::remove(body_path("deleted"));
  fs::resize_file(body_path("shrunk"), 4);
  for (const auto& token : {deleted, shrunk}) {
    SchemeResponse response = get(token);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.headers, fixed("application/octet-stream"));
  }
}

// Planning validates the entry and fixes the path, offset and length; executing opens the file
// later and has to notice that it changed. By then the record has been read, so the errors keep
// its type, but the planned Content-Length and Content-Range are dropped.
TEST_F(CacheSchemeServerTest, ABodyThatChangesAfterPlanningFailsWithTheRecordType) {
  const std::string token = put("clip", "hello");
  SchemePlan gone = server.plan(request("GET", kHost + token));
  // Plans 4 bytes from offset 1, which needs a body of 5.
  SchemePlan shorter = server.plan(request("GET", kHost + token, {{"Range", "bytes=1-"}}));
  ASSERT_TRUE(gone.body && shorter.body);
  // At 3 bytes the file still opens but is too short for the plan, which gives 500. The plan for
  // the whole body is executed only after the file has been removed, which gives 404.
  fs::resize_file(body_path("clip"), 3);
  SchemeResponse response = SchemeServer::execute(shorter);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.headers, fixed("video/mp4"));
  EXPECT_EQ(response.body.view(), "");
  fs::remove(body_path("clip"));
  response = SchemeServer::execute(gone);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.headers, fixed("video/mp4"));

  // A link put in the body's place is not followed to another file of the planned length.
  std::ofstream(root / "outside", std::ios::binary) << "hello";
  // Passing an error code keeps create_symlink from throwing where links cannot be made; the check
  // is then skipped.
  std::error_code no_links;
  fs::create_symlink(root / "outside", body_path("clip"), no_links);
  if (!no_links) {
    EXPECT_EQ(SchemeServer::execute(gone).status, 404);
  }
}

// An answer built in memory holds at most 8 MiB for a range and 64 MiB for a whole body. The two
// limits act differently: a range is shortened, since Content-Range tells the client what it got,
// while a whole body that is too large is refused.
TEST_F(CacheSchemeServerTest, AnswersHeldInMemoryAreCapped) {
  const std::uint64_t twenty = 20 * kMiB;
  const std::uint64_t sixty_five = 65 * kMiB;
  const std::string medium = put_sparse("medium", twenty);
  const std::string large = put_sparse("large", sixty_five);
  const std::string limit = put_sparse("limit", 64 * kMiB);

  // The open range asks for all 20971520 bytes and gets the first 8388608, so the last position
  // named is 8388607.
  SchemeResponse ranged = get(medium, {{"Range", "bytes=0-"}});
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.headers,
            with(fixed("video/mp4"), {{"Content-Range", "bytes 0-8388607/20971520"}, {"Content-Length", "8388608"}}));
  EXPECT_EQ(ranged.body.size(), 8 * kMiB);
  // Starting at 16 MiB leaves 4 MiB, which is below the cap, so this range runs to the real end.
  ranged = get(medium, {{"Range", "bytes=16777216-"}});
  EXPECT_EQ(ranged.headers, with(fixed("video/mp4"), {{"Content-Range", "bytes 16777216-20971519/20971520"},
                                                      {"Content-Length", "4194304"}}));

  // HEAD reports the range as asked and reads nothing.
  SchemePlan head = server.plan(request("HEAD", kHost + medium, {{"Range", "bytes=0-"}}));
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers, with(fixed("video/mp4"), {{"Content-Range", "bytes 0-20971519/20971520"},
                                                    {"Content-Length", "20971520"}}));
  EXPECT_FALSE(head.body);
  // HEAD on the 65 MiB entry still gives 200 and the true length, although a GET for the same
  // entry is refused below.
  SchemeResponse head_response = server.respond(request("HEAD", kHost + large));
  EXPECT_EQ(head_response.status, 200);
  EXPECT_EQ(head_response.headers, with(fixed("video/mp4"), {{"Content-Length", "68157440"}}));
  EXPECT_EQ(head_response.body.view(), "");

  // 65 MiB is over the limit for a whole body, so the status is 413 with a length of 0. The same
  // entry can still be read in pieces, as the range request after it shows.
  SchemeResponse whole = get(large);
  EXPECT_EQ(whole.status, 413);
  EXPECT_EQ(whole.headers, with(fixed("video/mp4"), {{"Content-Length", "0"}}));
  EXPECT_EQ(whole.body.view(), "");
  ranged = get(large, {{"Range", "bytes=0-"}});
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body.size(), 8 * kMiB);

  // Exactly 64 MiB still goes whole.
  SchemePlan at_limit = server.plan(request("GET", kHost + limit));
  EXPECT_EQ(at_limit.status, 200);
  ASSERT_TRUE(at_limit.body);
  EXPECT_EQ(at_limit.body->length, 64 * kMiB);
}

// The second argument asks for a plan whose body will be streamed, so neither cap applies. Status,
// headers and body slice otherwise follow the same rules as for an answer held in memory.
TEST_F(CacheSchemeServerTest, StreamingPlansLiftOnlyTheMemoryCaps) {
  const std::string large = put_sparse("large", 65 * kMiB);
  const std::string small = put("small", pattern(100));

  SchemePlan whole = server.plan(request("GET", kHost + large), true);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers, with(fixed("video/mp4"), {{"Content-Length", "68157440"}}));
  ASSERT_TRUE(whole.body);
  EXPECT_EQ(whole.body->path, body_path("large"));
  EXPECT_EQ(whole.body->offset, 0u);
  EXPECT_EQ(whole.body->length, 65 * kMiB);

  // From 1 MiB to the end of 65 MiB leaves 64 MiB, 67108864 bytes, where a plan for memory would
  // stop after 8 MiB.
  SchemePlan ranged = server.plan(request("GET", kHost + large, {{"Range", "bytes=1048576-"}}), true);
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.headers, with(fixed("video/mp4"), {{"Content-Range", "bytes 1048576-68157439/68157440"},
                                                      {"Content-Length", "67108864"}}));
  ASSERT_TRUE(ranged.body);
  EXPECT_EQ(ranged.body->offset, kMiB);
  EXPECT_EQ(ranged.body->length, 64 * kMiB);

  // Below the caps the two plans are the same in every respect.
  for (const SchemeRequest& r :
       {request("GET", kHost + small), request("GET", kHost + small, {{"Range", "bytes=-10"}}),
        request("GET", kHost + small, {{"Range", "bytes=50-20"}}), request("HEAD", kHost + large),
        request("HEAD", kHost + small, {{"Range", "bytes=3-"}}), request("OPTIONS", kHost + small),
        request("POST", kHost + small), request("GET", std::string(kHost) + "nothing")}) {
    SchemePlan memory = server.plan(r);
    SchemePlan stream = server.plan(r, true);
    EXPECT_EQ(stream.status, memory.status) << r.method << " " << r.url;
    EXPECT_EQ(stream.headers, memory.headers) << r.method << " " << r.url;
    EXPECT_EQ(stream.body.has_value(), memory.body.has_value()) << r.method << " " << r.url;
    // Reading an empty optional would be undefined, and a mismatch has already been reported by
    // the line above.
    if (stream.body && memory.body) {
      EXPECT_EQ(stream.body->offset, memory.body->offset);
      EXPECT_EQ(stream.body->length, memory.body->length);
    }
  }
}

// The handler takes a request and a callback, and hands the work to the pool. The test needs the
// answer to arrive on another thread while the pool runs, and on a direct path once it has
// stopped.
TEST_F(CacheSchemeServerTest, TheHandlerAnswersOnThePoolAndAStoppedPoolStillAnswers) {
  const std::string token = put("clip", "hello");
  ThreadPool pool("scheme", 0, 4, std::chrono::seconds(1));
  auto handler = server.handler(pool);
  // A promise cannot be copied, so it is shared to keep the callback copyable. Sharing also keeps
  // it alive if the wait below gives up before the answer comes.
  auto answered = std::make_shared<std::promise<std::pair<SchemeResponse, std::thread::id>>>();
  auto future = answered->get_future();
  handler(request("GET", kHost + token, {{"Range", "bytes=1-3"}}), [answered](SchemeResponse response) {
    answered->set_value({std::move(response), std::this_thread::get_id()});
  });
  // The wait has a limit, so a lost answer fails the test; calling get() on its own would block
  // for good.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [response, thread] = future.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(response.status, 206);
  // Positions 1 to 3 of "hello", both ends included.
  EXPECT_EQ(response.body.view(), "ell");

  // After shutdown the pool refuses work; the request is answered at once instead of hanging.
  pool.shutdown();
  // The lambda stores into a local by reference, and the result is checked as soon as the handler
  // returns, so the refusal has to be delivered before that.
  std::optional<SchemeResponse> refused;
  handler(request("GET", kHost + token), [&](SchemeResponse answer) { refused = std::move(answer); });
  ASSERT_TRUE(refused.has_value());
  // The token is still valid; the 500 comes from the stopped pool and not from the entry.
  EXPECT_EQ(refused->status, 500);
}

}  // namespace
}  // namespace plimo::cache
