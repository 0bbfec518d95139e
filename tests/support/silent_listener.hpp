// A loopback listener that takes connections and never says a word: a fetch from it waits in the
// TLS handshake until someone gives up on it.
#pragma once

#include <cstdint>
#include <string>

namespace plimo::testing {

class SilentListener {
 public:
  SilentListener();  // throws std::runtime_error when it cannot listen
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::uintptr_t socket_;  // a descriptor, or a SOCKET on Windows
  int port_ = 0;
};

}  // namespace plimo::testing
