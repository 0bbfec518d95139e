// The cases every HTTP client passes, whatever carries it (libcurl on Linux, WinHTTP on Windows):
// one set of cases, instantiated once per client with a rig that makes the client and says where
// the servers of support/http_client_replies.hpp listen.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "net/http_timeouts.hpp"

namespace plimo {

class HttpClientRig {
 public:
  virtual ~HttpClientRig() = default;
  // A client that trusts the origin's certificate, besides whatever the system trusts.
  virtual std::unique_ptr<HttpClient> client(const HttpTimeouts& timeouts) = 0;
  // The replies' origin, under a name its certificate carries.
  virtual std::string url(const std::string& path) const = 0;
  // The same replies behind a certificate nobody trusts.
  virtual std::string untrusted_url(const std::string& path) const = 0;
  // The same replies, each connection's TLS handshake held back by kSlowHandshake.
  virtual std::string slow_handshake_url(const std::string& path) const = 0;
  // A loopback port where nothing listens.
  virtual std::string refused_url() const = 0;
};

struct HttpClientRigMaker {
  const char* name;  // shown in the cases' names
  std::unique_ptr<HttpClientRig> (*make)();
};
inline void PrintTo(const HttpClientRigMaker& maker, std::ostream* out) { *out << maker.name; }

class HttpClientContract : public ::testing::TestWithParam<HttpClientRigMaker> {
 protected:
  void SetUp() override { rig_ = GetParam().make(); }
  std::unique_ptr<HttpClientRig> rig_;
};

// Everything one GET showed its caller.
struct HttpSeen {
  HttpOutcome outcome = HttpOutcome::TransportError;
  std::vector<HttpHead> heads;
  std::string body;
  std::size_t chunks = 0;
  std::size_t largest_chunk = 0;
  std::vector<std::string> errors;
  std::chrono::steady_clock::duration elapsed{};
};

// The caller's side of a GET; each hook may be replaced before the request goes out.
struct HttpCaller {
  HttpSeen seen;
  HttpCallbacks callbacks;
  HttpCaller() {
    callbacks.on_head = [this](const HttpHead& head) {
      seen.heads.push_back(head);
      return HttpContinue::Go;
    };
    callbacks.on_body = [this](std::string_view chunk) {
      seen.body += chunk;
      ++seen.chunks;
      seen.largest_chunk = std::max(seen.largest_chunk, chunk.size());
      return HttpContinue::Go;
    };
    callbacks.on_transport_error = [this](const std::string& error) { seen.errors.push_back(error); };
  }
  // The hooks point at this one.
  HttpCaller(const HttpCaller&) = delete;
  HttpCaller& operator=(const HttpCaller&) = delete;
  HttpSeen get(HttpClient& client, const std::string& url, HttpRequest request = {}) {
    request.url = url;
    const auto started = std::chrono::steady_clock::now();
    seen.outcome = client.get(request, callbacks);
    seen.elapsed = std::chrono::steady_clock::now() - started;
    return seen;
  }
};

inline HttpSeen http_get(HttpClient& client, const std::string& url) { return HttpCaller().get(client, url); }

}  // namespace plimo
