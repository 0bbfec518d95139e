// A real HTTPS server on loopback for tests, with its own certificate, that answers each request
// the way the test asks: any status, a missing or lying Content-Length, an early close, a stall
// or a trickle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_acceptor.hpp"
#include "support/test_reply.hpp"

namespace plimo::testing {

struct TestHttpsServerOptions {
  // How long each connection waits before its TLS handshake (a slow network or proxy).
  std::chrono::milliseconds delay_before_handshake{0};
};

class TestHttpsServer {
 public:
  explicit TestHttpsServer(TestHttpsServerOptions options = {});
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  // https://127.0.0.1:<port><path>
  std::string url(const std::string& path) const;
  int port() const { return acceptor_.port(); }
  // The PEM file the client must trust.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  void reply(const std::string& path, TestReply reply);
  std::vector<TestRequest> requests() const;
  int hits(const std::string& path) const;
  // Releases every stalled reply at once.
  void release();

 private:
  void serve(int fd);
  bool pause(std::chrono::milliseconds how_long) const;

  struct Tls;
  TestHttpsServerOptions options_;
  std::unique_ptr<Tls> tls_;
  std::filesystem::path ca_file_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> released_{false};
  mutable std::mutex mutex_;
  std::map<std::string, TestReply> replies_;
  std::vector<TestRequest> requests_;
  // Last: its threads use everything above; started at the end of the constructor, stopped first.
  LoopbackAcceptor acceptor_;
};

}  // namespace plimo::testing
