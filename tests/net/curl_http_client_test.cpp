/*
 * Runs the shared HTTP client contract against the libcurl client, then tests what is particular
 * to it: tunnels through a proxy and how its time allowances are counted. The servers and proxies
 * are started by the tests themselves. In the proxy tests the proxy's address goes into a
 * ProxyEnvironment before the client is made, and the client is never handed it directly. What the
 * caller saw is then checked against the counts kept by the proxy and the server, so that a hidden
 * retry or a request that should not have arrived shows up as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "net/curl_http_client.hpp"
#include "net/http_client_contract.hpp"
#include "support/connect_proxy.hpp"
#include "support/http_client_replies.hpp"
#include "support/temp_dir.hpp"
#include "support/test_https_server.hpp"

namespace plimo {
namespace {

using namespace std::chrono_literals;
using testing::ConnectProxy;
using testing::ConnectProxyOptions;
using testing::ProxyEnvironment;
using testing::TestHttpsServer;
using testing::TestReply;

// The shared cases' servers, in this process; the client trusts all but the untrusted one.
class CurlRig : public HttpClientRig {
 public:
  // All three servers give the same replies, so a case that ends differently on one of them does
  // so because of its certificate or its slow handshake.
  CurlRig() : slow_({.delay_before_handshake = testing::kSlowHandshake}) {
    for (auto* server : {&trusted_, &untrusted_, &slow_}) {
      for (auto& [path, reply] : testing::http_client_replies()) server->reply(path, reply);
    }
    // The slow server's certificate is its own: trust it through a file holding both.
    std::ofstream(trust_file_.path() / "ca.pem") << read(trusted_.ca_file()) << read(slow_.ca_file());
    // This server lives only until the constructor returns. Its URL is taken while it runs and
    // kept as text, to be used once it is gone.
    TestHttpsServer gone;
    refused_url_ = gone.url("/ok");
  }
  // The file holds the authorities of the trusted and the slow server only, so the certificate of
  // the third must be turned down. Each call gives a new client with the timeouts of its case.
  std::unique_ptr<HttpClient> client(const HttpTimeouts& timeouts) override {
    return std::make_unique<CurlHttpClient>((trust_file_.path() / "ca.pem").string(), timeouts);
  }
  std::string url(const std::string& path) const override { return trusted_.url(path); }
  std::string untrusted_url(const std::string& path) const override { return untrusted_.url(path); }
  std::string slow_handshake_url(const std::string& path) const override { return slow_.url(path); }
  std::string refused_url() const override { return refused_url_; }

 private:
  // Copies the bytes unchanged; a file that cannot be opened gives an empty string, not an error.
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  TestHttpsServer trusted_;
  TestHttpsServer untrusted_;
  TestHttpsServer slow_;
  testing::TempDir trust_file_;
  std::string refused_url_;
};

// The parameter carries a function, not a rig, so the servers start when a test asks for one and
// not while the tests are being registered.
INSTANTIATE_TEST_SUITE_P(Curl, HttpClientContract,
                         ::testing::Values(HttpClientRigMaker{"curl", []() -> std::unique_ptr<HttpClientRig> {
                           return std::make_unique<CurlRig>();
                         }}));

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
    HttpSeen seen = http_get(client, server.url(c.path));
    EXPECT_EQ(seen.outcome, HttpOutcome::Finished) << c.path;
    // Stops the test here, because the lines below index the first head.
    ASSERT_EQ(seen.heads.size(), 1u) << c.path;
    EXPECT_EQ(seen.heads[0].status, c.reply.status) << c.path;
    EXPECT_EQ(seen.heads[0].content_type, c.reply.content_type) << c.path;
    EXPECT_EQ(seen.heads[0].content_length, std::to_string(c.reply.body.size())) << c.path;
    EXPECT_EQ(seen.body, c.reply.body) << c.path;
    EXPECT_TRUE(seen.errors.empty()) << c.path;
  }
  // Both requests use one client, yet two tunnels to the same origin are expected, one for each
  // request.
  EXPECT_EQ(proxy.connects(), std::vector<std::string>(2, authority_of(server)));
  EXPECT_EQ(server.hits("/ok"), 1);
  EXPECT_EQ(server.hits("/gone"), 1);
}

TEST(CurlHttpClientProxy, ARefusedTunnelIsATransportFailureWithoutAHead) {
  TestHttpsServer server;
  server.reply("/a", {.body = "never reached"});
  // The proxy and the client are new for each status, so the count of connects starts from zero;
  // the server is shared, and its count after the loop covers all four.
  for (int status : {403, 404, 407, 502}) {
    ConnectProxy proxy({.refuse_with = status});
    ProxyEnvironment environment(proxy.url());
    CurlHttpClient client(server.ca_file().string());
    HttpSeen seen = http_get(client, server.url("/a"));
    EXPECT_EQ(seen.outcome, HttpOutcome::TransportError) << status;
    // The message is only evaluated when the check fails, and then there is a head for at(0) to
    // read.
    EXPECT_TRUE(seen.heads.empty()) << status << ": the proxy's answer reached the caller as status "
                                    << seen.heads.at(0).status;
    EXPECT_EQ(seen.body, "") << status;
    EXPECT_EQ(seen.errors.size(), 1u) << status << ": the caller is told why, once";
    EXPECT_EQ(proxy.connects().size(), 1u) << status;
  }
  EXPECT_EQ(server.hits("/a"), 0);
}

TEST(CurlHttpClientTimeouts, ASlowConnectionDoesNotEatIntoTheHeadAllowance) {
  TestHttpsServer server;
  server.reply("/a", {.body = "on time"});
  // Making the connection (through a slow proxy) takes longer than the whole head allowance.
  ConnectProxy proxy({.delay_before_answer = 2500ms});
  ProxyEnvironment environment(proxy.url());
  // The proxy waits 2.5 s and the head may take 2 s. Were the head allowance counted from the
  // start of the request, it would run out before the tunnel stands; the 60 s for connecting leave
  // room for the wait.
  CurlHttpClient client(server.ca_file().string(), {.connect = 60s, .head = 2s});
  HttpSeen seen = http_get(client, server.url("/a"));
  EXPECT_EQ(seen.outcome, HttpOutcome::Finished);
  EXPECT_EQ(seen.body, "on time");
  // A single connect shows that the first attempt succeeded, not a second one after a timeout.
  EXPECT_EQ(proxy.connects().size(), 1u);
}

}  // namespace
}  // namespace plimo
