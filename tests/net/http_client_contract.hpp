// The cases every HTTP client passes, whatever carries it (libcurl on Linux, WinHTTP on Windows):
// one set of cases, instantiated once per client with a rig that makes the client and says where
// the servers of support/http_client_replies.hpp listen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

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

}  // namespace plimo
