// An HTTPS listener on 127.0.0.1 that answers with a scheme handler, for resources the web view's
// media player will not load from a custom scheme. It runs on a thread of its own with its own
// main context, so answers never wait for the user-interface thread, and it sends file bodies
// from the file as the connection drains instead of holding them in memory.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/loopback_connections.hpp"
#include "platform/scheme.hpp"

namespace plimo::linux_backend {

class LoopbackListener {
 public:
  // Receives one line per finished or broken exchange; for tests that must see what a client
  // asked for. Called on the listener's thread.
  using Trace = std::function<void(std::string line)>;

  struct Started {
    std::unique_ptr<LoopbackListener> listener;  // null on failure
    std::string error;
  };

  // Takes a port on 127.0.0.1 that the system picks and listens there; connections wait in the
  // socket's queue until serve(). The port, and so the prefix, is known from here on.
  static Started bind();
  // Makes a fresh certificate for 127.0.0.1, valid for `days`, and starts answering the bound
  // port: every request reaches `handler` with `can_stream` set. Connections are held within
  // `limits`.
  Status serve(platform::SchemeHandler handler, Trace trace = {}, int days = 30, ConnectionLimits limits = {});
  // bind() and serve() in one.
  static Started start(platform::SchemeHandler handler, Trace trace = {}, int days = 30,
                       ConnectionLimits limits = {});

  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/"
  std::string prefix() const;
  // The certificate without its key: what a client must trust for host 127.0.0.1. Null until
  // serve() has succeeded.
  GTlsCertificate* certificate() const { return certificate_; }
  const std::string& certificate_pem() const { return certificate_pem_; }

  // Ends the loop and waits for the thread. Exchanges still in progress end with their
  // connections; answers that arrive later go nowhere.
  void stop();

  // How much of a file body is read and queued at a time.
  static constexpr std::size_t kChunkBytes = 256 * 1024;

  struct Service;

 private:
  LoopbackListener() = default;

  std::shared_ptr<Service> service_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GSocket* socket_ = nullptr;
  int port_ = 0;
  GTlsCertificate* certificate_ = nullptr;
  std::string certificate_pem_;
};

}  // namespace plimo::linux_backend
