#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/curl_http_client.hpp"
#include "support/connect_proxy.hpp"
#include "support/test_https_server.hpp"

namespace plimo {
namespace {

using namespace std::chrono_literals;
using testing::ConnectProxy;
using testing::ConnectProxyOptions;
using testing::ProxyEnvironment;
using testing::TestHttpsServer;
using testing::TestReply;

// Everything one GET showed its caller.
struct Seen {
  HttpOutcome outcome = HttpOutcome::TransportError;
  std::vector<HttpHead> heads;
  std::string body;
  std::vector<std::string> errors;
  std::chrono::steady_clock::duration elapsed{};
};

Seen get(HttpClient& client, const std::string& url) {
  Seen seen;
  HttpCallbacks callbacks;
  callbacks.on_head = [&](const HttpHead& head) {
    seen.heads.push_back(head);
    return HttpContinue::Go;
  };
  callbacks.on_body = [&](std::string_view chunk) {
    seen.body += chunk;
    return HttpContinue::Go;
  };
  callbacks.on_transport_error = [&](const std::string& error) { seen.errors.push_back(error); };
  auto started = std::chrono::steady_clock::now();
  seen.outcome = client.get({url, {}}, callbacks);
  seen.elapsed = std::chrono::steady_clock::now() - started;
  return seen;
}

std::string authority_of(const TestHttpsServer& server) {
  std::string url = server.url("");
  return url.substr(url.find("//") + 2);
}

TEST(CurlHttpClientProxy, TheCallerSeesOnlyTheOriginsHeadOnceAndItsBody) {
  TestHttpsServer server;
  ConnectProxy proxy;
  ProxyEnvironment environment(proxy.url());
  CurlHttpClient client(server.ca_file().string());
  // A status other than the tunnel's 200 shows whose head reached the caller.
  struct Case {
    const char* path;
    TestReply reply;
  } cases[] = {
      {"/ok", {.status = 200, .body = "through the tunnel", .content_type = "text/plain"}},
      {"/gone", {.status = 404, .body = "nothing here", .content_type = "text/html"}},
  };
  for (auto& c : cases) {
    server.reply(c.path, c.reply);
    Seen seen = get(client, server.url(c.path));
    EXPECT_EQ(seen.outcome, HttpOutcome::Finished) << c.path;
    ASSERT_EQ(seen.heads.size(), 1u) << c.path;
    EXPECT_EQ(seen.heads[0].status, c.reply.status) << c.path;
    EXPECT_EQ(seen.heads[0].content_type, c.reply.content_type) << c.path;
    EXPECT_EQ(seen.heads[0].content_length, std::to_string(c.reply.body.size())) << c.path;
    EXPECT_EQ(seen.body, c.reply.body) << c.path;
    EXPECT_TRUE(seen.errors.empty()) << c.path;
  }
  EXPECT_EQ(proxy.connects(), std::vector<std::string>(2, authority_of(server)));
  EXPECT_EQ(server.hits("/ok"), 1);
  EXPECT_EQ(server.hits("/gone"), 1);
}

TEST(CurlHttpClientProxy, ARefusedTunnelIsATransportFailureWithoutAHead) {
  TestHttpsServer server;
  server.reply("/a", {.body = "never reached"});
  for (int status : {403, 404, 407, 502}) {
    ConnectProxy proxy({.refuse_with = status});
    ProxyEnvironment environment(proxy.url());
    CurlHttpClient client(server.ca_file().string());
    Seen seen = get(client, server.url("/a"));
    EXPECT_EQ(seen.outcome, HttpOutcome::TransportError) << status;
    EXPECT_TRUE(seen.heads.empty()) << status << ": the proxy's answer reached the caller as status "
                                    << seen.heads.at(0).status;
    EXPECT_EQ(seen.body, "") << status;
    EXPECT_EQ(seen.errors.size(), 1u) << status << ": the caller is told why, once";
    EXPECT_EQ(proxy.connects().size(), 1u) << status;
  }
  EXPECT_EQ(server.hits("/a"), 0);
}

TEST(CurlHttpClientTimeouts, TheHeadAllowanceStartsWhenTheConnectionIsMade) {
  TestHttpsServer server;
  // Accepts, completes the handshake, reads the request, then says nothing until released.
  server.reply("/stall", {.body = "late", .delay_before_head = 120s});
  CurlHttpClient client(server.ca_file().string(), {.connect = 20s, .head = 1s});
  Seen seen = get(client, server.url("/stall"));
  server.release();
  EXPECT_EQ(seen.outcome, HttpOutcome::TransportError);
  EXPECT_TRUE(seen.heads.empty());
  EXPECT_EQ(seen.errors, std::vector<std::string>{"no response head within the head allowance"});
  EXPECT_GE(seen.elapsed, 1s) << "ended before the head allowance ran out";
  // Counted from the start plus the connect allowance it would take over 20 s.
  EXPECT_LT(seen.elapsed, 12s) << "took "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(seen.elapsed).count()
                               << " ms";
  EXPECT_EQ(server.hits("/stall"), 1) << "the request was sent before the wait";
}

TEST(CurlHttpClientTimeouts, ASlowConnectionDoesNotEatIntoTheHeadAllowance) {
  TestHttpsServer server;
  server.reply("/a", {.body = "on time"});
  // Making the connection (through a slow proxy) takes longer than the whole head allowance.
  ConnectProxy proxy({.delay_before_answer = 2500ms});
  ProxyEnvironment environment(proxy.url());
  CurlHttpClient client(server.ca_file().string(), {.connect = 60s, .head = 2s});
  Seen seen = get(client, server.url("/a"));
  EXPECT_EQ(seen.outcome, HttpOutcome::Finished);
  EXPECT_EQ(seen.body, "on time");
  EXPECT_EQ(proxy.connects().size(), 1u);
}

TEST(CurlHttpClientTimeouts, TheBodyAllowanceEndsASlowBodyUnlessThereIsNone) {
  TestHttpsServer server;
  // About 1.2 s of body after the head.
  server.reply("/slow", {.body = "abcdefgh", .trickle_bytes = 1, .trickle_pause = 150ms});
  struct Case {
    std::optional<std::chrono::milliseconds> body;
    HttpOutcome outcome;
    std::vector<std::string> errors;
  } cases[] = {
      {400ms, HttpOutcome::TransportError, {"the body took longer than its allowance"}},
      {std::nullopt, HttpOutcome::Finished, {}},
  };
  for (const auto& c : cases) {
    CurlHttpClient client(server.ca_file().string(), {.body = c.body});
    Seen seen = get(client, server.url("/slow"));
    const std::string limit = c.body ? std::to_string(c.body->count()) + " ms" : "none";
    EXPECT_EQ(seen.outcome, c.outcome) << limit;
    EXPECT_EQ(seen.errors, c.errors) << limit;
    ASSERT_EQ(seen.heads.size(), 1u) << limit;
    if (c.outcome == HttpOutcome::Finished) {
      EXPECT_EQ(seen.body, "abcdefgh");
    }
  }
}

TEST(CurlHttpClient, ARefusedConnectionIsATransportErrorWithTheReason) {
  std::string refused_url;
  {
    TestHttpsServer gone;
    refused_url = gone.url("/a");
  }
  CurlHttpClient client;
  Seen seen = get(client, refused_url);
  EXPECT_EQ(seen.outcome, HttpOutcome::TransportError);
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_NE(seen.errors[0].find("onnect"), std::string::npos) << seen.errors[0];
}

// libcurl reads as many body bytes as the digits a Content-Length begins with ("4k" as 4) and
// calls that the whole body. A length that is no number says nothing about where the body ends,
// so such an answer is broken, never a short body that arrived whole.
TEST(CurlHttpClient, AContentLengthThatIsNoNumberIsATransportErrorNotACutBody) {
  TestHttpsServer server;
  const std::string body(3000, 'b');
  const char* lengths[] = {"4k", "4 bytes", "0x10", "12.5"};
  for (const char* length : lengths) {
    server.reply("/odd", {.body = body, .content_length = length});
    CurlHttpClient client(server.ca_file().string());
    Seen seen = get(client, server.url("/odd"));
    EXPECT_EQ(seen.outcome, HttpOutcome::TransportError) << length << ": " << seen.body.size() << " bytes";
    EXPECT_EQ(seen.errors, std::vector<std::string>{"the response's Content-Length is not a number"}) << length;
  }
  // A number with a leading plus is one.
  server.reply("/plus", {.body = body, .content_length = "+3000"});
  CurlHttpClient client(server.ca_file().string());
  Seen seen = get(client, server.url("/plus"));
  EXPECT_EQ(seen.outcome, HttpOutcome::Finished);
  EXPECT_EQ(seen.body.size(), body.size());
}

}  // namespace
}  // namespace plimo
