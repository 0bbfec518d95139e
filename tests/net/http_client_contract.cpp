#include "net/http_client_contract.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "net/idle_watch.hpp"
#include "support/http_client_replies.hpp"

namespace plimo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::kLargeBodySize;
using testing::kOddContentLengths;
using testing::kSlowHandshake;

// For the cases that test no allowance: a loaded machine may take many seconds over a TLS
// handshake (Wine's especially), which must not decide them.
constexpr HttpTimeouts kRoomy{.connect = 120s, .head = 120s};

std::string milliseconds(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

std::string generated(std::uint64_t size) {
  std::string out(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) out[i] = testing::generated_byte(i);
  return out;
}

// A failure of the transfer itself: told once, in words, with no head and no body.
void expect_transport_error(const HttpSeen& seen, const std::string& what) {
  EXPECT_EQ(seen.outcome, HttpOutcome::TransportError) << what;
  EXPECT_TRUE(seen.heads.empty()) << what << ": a head reached the caller";
  EXPECT_EQ(seen.body, "") << what;
  ASSERT_EQ(seen.errors.size(), 1u) << what << ": the caller is told why, once";
  EXPECT_FALSE(seen.errors[0].empty()) << what;
}

TEST_P(HttpClientContract, FetchesHttpsUrlsOnly) {
  auto client = rig_->client(kRoomy);
  const std::string https = rig_->url("/ok");
  const std::string plain = "http" + https.substr(5);
  for (const std::string& url : {plain, std::string("ftp://localhost/ok"), std::string("about:blank"),
                                 std::string("not a url"), std::string()}) {
    expect_transport_error(http_get(*client, url), url);
  }
}

// Every status is the origin's answer, handed over with its head and body as they came: a
// redirect is not followed, an error status is not a transport error.
TEST_P(HttpClientContract, EveryStatusIsAResponseAndRedirectsAreNotFollowed) {
  struct Case {
    const char* path;
    long status;
    const char* body;
    const char* content_type;
  } cases[] = {
      {"/ok", 200, "plain body", "text/plain"},
      {"/partial", 206, "fghij", "text/plain"},
      {"/moved", 301, "moved for good", "text/html"},
      {"/found", 302, "see elsewhere", "text/html"},
      {"/unauthorized", 401, "who are you", "text/html"},
      {"/not-found", 404, "nothing here", "text/html"},
      {"/gone", 410, "gone for good", "text/html"},
      {"/error", 500, "broken", "text/plain"},
      {"/unavailable", 503, "later", "text/plain"},
  };
  auto client = rig_->client(kRoomy);
  for (const auto& c : cases) {
    HttpSeen seen = http_get(*client, rig_->url(c.path));
    EXPECT_EQ(seen.outcome, HttpOutcome::Finished) << c.path;
    ASSERT_EQ(seen.heads.size(), 1u) << c.path;
    EXPECT_EQ(seen.heads[0].status, c.status) << c.path;
    EXPECT_EQ(seen.heads[0].content_type, c.content_type) << c.path;
    EXPECT_EQ(seen.heads[0].content_length, std::to_string(std::string(c.body).size())) << c.path;
    EXPECT_EQ(seen.body, c.body) << c.path;
    EXPECT_TRUE(seen.errors.empty()) << c.path << ": " << seen.errors.at(0);
  }
}

std::vector<std::string> header_lines(const std::string& head) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = head.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The caller's headers go out as written, in their order, a Range and an empty value included;
// whatever the client adds of its own may come between them.
TEST_P(HttpClientContract, SendsTheCallersHeadersAsWrittenAndInOrder) {
  auto client = rig_->client(kRoomy);
  HttpRequest request;
  request.headers = {{"Range", "bytes=5-"}, {"X-Second", "two  words"}, {"x-lower-case", "Value"}, {"X-Empty", ""}};
  HttpSeen seen = HttpCaller().get(*client, rig_->url("/echo?q=1"), request);
  ASSERT_EQ(seen.outcome, HttpOutcome::Finished);
  const std::vector<std::string> lines = header_lines(seen.body);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET /echo?q=1 HTTP/1.1");
  std::vector<std::string> ours;
  for (const auto& line : lines) {
    for (const auto& [name, value] : request.headers) {
      if (line.starts_with(name + ":")) ours.push_back(line);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Range: bytes=5-", "X-Second: two  words", "x-lower-case: Value", "X-Empty:"}))
      << seen.body;
}

// A body arrives whole, byte for byte, in chunks of at most 64 KiB, with or without a length.
TEST_P(HttpClientContract, DeliversTheBodyWholeInChunksOfAtMost64KiB) {
  struct Case {
    const char* path;
    std::uint64_t size;
    std::optional<std::string> content_length;
  } cases[] = {
      {"/large", kLargeBodySize, std::to_string(kLargeBodySize)},
      {"/unframed", 100'000, std::nullopt},
  };
  auto client = rig_->client(kRoomy);
  for (const auto& c : cases) {
    HttpSeen seen = http_get(*client, rig_->url(c.path));
    EXPECT_EQ(seen.outcome, HttpOutcome::Finished) << c.path;
    ASSERT_EQ(seen.heads.size(), 1u) << c.path;
    EXPECT_EQ(seen.heads[0].content_length, c.content_length) << c.path;
    EXPECT_EQ(seen.body.size(), c.size) << c.path;
    EXPECT_TRUE(seen.body == generated(c.size)) << c.path << ": the bytes differ";
    EXPECT_LE(seen.largest_chunk, 65536u) << c.path;
  }
}

// A connection that ends before the body its Content-Length announced is broken, not short.
TEST_P(HttpClientContract, ABodyCutShortOfItsLengthIsATransportError) {
  auto client = rig_->client(kRoomy);
  HttpSeen seen = http_get(*client, rig_->url("/cut-short"));
  EXPECT_EQ(seen.outcome, HttpOutcome::TransportError) << seen.body.size() << " bytes";
  EXPECT_EQ(seen.heads.size(), 1u);
  EXPECT_LE(seen.body.size(), 1000u);
  EXPECT_EQ(seen.errors.size(), 1u);
}

// A Content-Length that is no number says nothing about where the body ends, so such an answer is
// broken, never a short body that arrived whole. A number with a leading plus is one; a number too
// large for 64 bits leaves the body to run to the close.
TEST_P(HttpClientContract, AContentLengthThatIsNoNumberIsATransportErrorNotACutBody) {
  auto client = rig_->client(kRoomy);
  for (const auto& odd : kOddContentLengths) {
    HttpSeen seen = http_get(*client, rig_->url(std::string("/length/") + odd.slug));
    EXPECT_EQ(seen.outcome, HttpOutcome::TransportError) << odd.value << ": " << seen.body.size() << " bytes";
    EXPECT_TRUE(seen.heads.empty()) << odd.value;
    ASSERT_EQ(seen.errors.size(), 1u) << odd.value;
    // Where the value begins with digits, the client itself would have cut the body there; a
    // value that is rubbish from its start libcurl refuses in words of its own.
    if (odd.value[0] >= '0' && odd.value[0] <= '9') {
      EXPECT_EQ(seen.errors[0], "the response's Content-Length is not a number") << odd.value;
    }
  }
  for (const char* path : {"/length-plus", "/length-overflow"}) {
    HttpSeen seen = http_get(*client, rig_->url(path));
    EXPECT_EQ(seen.outcome, HttpOutcome::Finished) << path;
    EXPECT_EQ(seen.body, std::string(3000, 'b')) << path;
  }
}

TEST_P(HttpClientContract, ARefusedConnectionOrAnUntrustedCertificateIsATransportError) {
  auto client = rig_->client(kRoomy);
  HttpSeen refused = http_get(*client, rig_->refused_url());
  expect_transport_error(refused, "refused");
  if (!refused.errors.empty()) {
    EXPECT_NE(refused.errors[0].find("onnect"), std::string::npos) << refused.errors[0];
  }
  expect_transport_error(http_get(*client, rig_->untrusted_url("/ok")), "untrusted");
}

TEST_P(HttpClientContract, TheHeadAllowanceStartsWhenTheConnectionIsMade) {
  // The server accepts, completes the handshake, reads the request, then says nothing.
  auto client = rig_->client({.connect = 120s, .head = 1s});
  HttpSeen seen = http_get(*client, rig_->url("/stall"));
  EXPECT_EQ(seen.outcome, HttpOutcome::TransportError);
  EXPECT_TRUE(seen.heads.empty());
  EXPECT_EQ(seen.errors, std::vector<std::string>{"no response head within the head allowance"});
  EXPECT_GE(seen.elapsed, 1s) << "ended before the head allowance ran out";
  // Counted from the start plus the connect allowance it would take over 120 s; a slow handshake
  // on a loaded machine takes some of the rest.
  EXPECT_LT(seen.elapsed, 60s) << "took " << milliseconds(seen.elapsed);
}

// Making the connection takes longer than the whole head allowance, and is still in time; the
// connect allowance covers the handshake.
TEST_P(HttpClientContract, TheHandshakeCountsAgainstTheConnectAllowanceNotTheHeadAllowance) {
  auto patient = rig_->client({.connect = 60s, .head = 2s});
  HttpSeen seen = http_get(*patient, rig_->slow_handshake_url("/ok"));
  EXPECT_EQ(seen.outcome, HttpOutcome::Finished) << (seen.errors.empty() ? "" : seen.errors[0]);
  EXPECT_EQ(seen.body, "plain body");

  auto hasty = rig_->client({.connect = 1s, .head = 60s});
  seen = http_get(*hasty, rig_->slow_handshake_url("/ok"));
  expect_transport_error(seen, "a handshake beyond the connect allowance");
  EXPECT_LT(seen.elapsed, kSlowHandshake - 1s) << "took " << milliseconds(seen.elapsed);
}

TEST_P(HttpClientContract, TheBodyAllowanceEndsASlowBodyUnlessThereIsNone) {
  struct Case {
    const char* path;
    HttpTimeouts timeouts;
    HttpOutcome outcome;
    std::vector<std::string> errors;
  } cases[] = {
      {"/trickle", {.body = 400ms}, HttpOutcome::TransportError, {"the body took longer than its allowance"}},
      {"/trickle", {.body = std::nullopt}, HttpOutcome::Finished, {}},
      // Once the head is in, the head allowance no longer counts, even for one long pause.
      {"/pause", {.head = 1s, .body = std::nullopt}, HttpOutcome::Finished, {}},
      {"/pause", {.head = 1s, .body = 60s}, HttpOutcome::Finished, {}},
  };
  for (const auto& c : cases) {
    auto client = rig_->client(c.timeouts);
    HttpSeen seen = http_get(*client, rig_->url(c.path));
    const std::string what = std::string(c.path) + " with " +
                             (c.timeouts.body ? milliseconds(*c.timeouts.body) : std::string("no body allowance"));
    EXPECT_EQ(seen.outcome, c.outcome) << what;
    EXPECT_EQ(seen.errors, c.errors) << what;
    ASSERT_EQ(seen.heads.size(), 1u) << what;
    if (c.outcome == HttpOutcome::Finished) {
      EXPECT_EQ(seen.body, "abcdefgh") << what;
    }
  }
}

// A body that stops, or drips slower than a byte a second, ends as a transport error after the
// idle allowance, also where no body allowance would ever end it; a slow but living body does not.
TEST_P(HttpClientContract, TheIdleAllowanceEndsAStalledBody) {
  struct Case {
    const char* path;
    std::chrono::milliseconds idle;
    HttpOutcome outcome;
  } cases[] = {
      {"/stall-body", 1s, HttpOutcome::TransportError},
      {"/drip", 3s, HttpOutcome::TransportError},
      // A byte every 150 ms, a pause within the allowance.
      {"/trickle", 1s, HttpOutcome::Finished},
      {"/pause", 5s, HttpOutcome::Finished},
  };
  for (const auto& c : cases) {
    auto client = rig_->client({.connect = 120s, .head = 120s, .body = std::nullopt, .idle = c.idle});
    HttpSeen seen = http_get(*client, rig_->url(c.path));
    const std::string what = std::string(c.path) + " with " + milliseconds(c.idle);
    EXPECT_EQ(seen.outcome, c.outcome) << what;
    ASSERT_EQ(seen.heads.size(), 1u) << what;
    if (c.outcome == HttpOutcome::Finished) {
      EXPECT_TRUE(seen.errors.empty()) << what;
      EXPECT_EQ(seen.body, "abcdefgh") << what;
    } else {
      EXPECT_EQ(seen.errors, std::vector<std::string>{IdleWatch::kError}) << what;
      // Long before the body's own end (the drip's takes a minute, the stall's two).
      EXPECT_LT(seen.elapsed, 40s) << what << " took " << milliseconds(seen.elapsed);
    }
  }
}

// The caller ends a transfer by answering Stop, or by being abandoned while the transfer waits,
// at every stage; the transfer then ends at once, without a word of error.
TEST_P(HttpClientContract, TheCallerCanEndATransferAtEveryStage) {
  auto client = rig_->client({.connect = 60s, .head = 60s, .body = std::nullopt});

  HttpCaller at_head;
  at_head.callbacks.on_head = [&](const HttpHead& head) {
    at_head.seen.heads.push_back(head);
    return HttpContinue::Stop;
  };
  HttpSeen seen = at_head.get(*client, rig_->url("/large"));
  EXPECT_EQ(seen.outcome, HttpOutcome::StoppedByCaller);
  EXPECT_EQ(seen.heads.size(), 1u);
  EXPECT_EQ(seen.body, "");
  EXPECT_TRUE(seen.errors.empty());

  HttpCaller at_first_chunk;
  at_first_chunk.callbacks.on_body = [&](std::string_view chunk) {
    at_first_chunk.seen.body += chunk;
    ++at_first_chunk.seen.chunks;
    return HttpContinue::Stop;
  };
  seen = at_first_chunk.get(*client, rig_->url("/large"));
  EXPECT_EQ(seen.outcome, HttpOutcome::StoppedByCaller);
  EXPECT_EQ(seen.chunks, 1u);
  EXPECT_TRUE(seen.errors.empty());

  // Abandoned a while into a wait that would otherwise last far longer: for the head, for the
  // handshake, and for the rest of a trickling body (counted from its head: a client may hold
  // back the bytes of one read until it has them all).
  for (const auto& url : {rig_->url("/stall"), rig_->slow_handshake_url("/ok"), rig_->url("/trickle")}) {
    HttpCaller abandoning;
    auto since = Clock::now();
    abandoning.callbacks.on_head = [&](const HttpHead& head) {
      abandoning.seen.heads.push_back(head);
      since = Clock::now();
      return HttpContinue::Go;
    };
    abandoning.callbacks.abandoned = [&] {
      return (!url.ends_with("/trickle") || !abandoning.seen.heads.empty()) && Clock::now() - since > 300ms;
    };
    seen = abandoning.get(*client, url);
    EXPECT_EQ(seen.outcome, HttpOutcome::StoppedByCaller) << url;
    EXPECT_TRUE(seen.errors.empty()) << url << ": " << seen.errors.at(0);
    EXPECT_LT(seen.elapsed, kSlowHandshake - 1s) << url << " took " << milliseconds(seen.elapsed);
    EXPECT_LT(seen.body.size(), 8u) << url;
  }
}

}  // namespace
}  // namespace plimo
