// An HTTP proxy on loopback for tests that only speaks CONNECT: it opens the tunnel and relays
// bytes both ways, or refuses it with the status the test chose. Plus a guard that routes a
// test's HTTPS traffic through a proxy the way users do, with the environment.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_acceptor.hpp"

namespace plimo::testing {

struct ConnectProxyOptions {
  // When set, every CONNECT is answered with this status and the connection closed.
  std::optional<int> refuse_with;
  // How long to wait before answering a CONNECT (a slow proxy).
  std::chrono::milliseconds delay_before_answer{0};
};

class ConnectProxy {
 public:
  explicit ConnectProxy(ConnectProxyOptions options = {});
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // http://127.0.0.1:<port>
  std::string url() const;
  // The authority of each CONNECT received ("host:port"), in order.
  std::vector<std::string> connects() const;

 private:
  void serve(int client);
  void relay(int client, int upstream);
  // False when the proxy is shutting down.
  bool wait(std::chrono::milliseconds how_long);

  ConnectProxyOptions options_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<std::string> connects_;
  // Last: its threads use everything above; started at the end of the constructor, stopped first.
  LoopbackAcceptor acceptor_;
};

// Sets https_proxy to `proxy_url` and clears every other proxy variable (a no_proxy in the
// environment of a CI machine would otherwise send loopback traffic around the proxy); puts
// them all back when it goes. libcurl reads these for each transfer, so create this before the
// transfers start and let it outlive them.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy_url);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace plimo::testing
