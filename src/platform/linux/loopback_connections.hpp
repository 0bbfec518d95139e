// Keeps the loopback listener's connections within bounds. Any local process can connect to it,
// token or not, so neither the number of connections nor the time one may sit without asking
// anything is left to the client: a process that opened connections by the thousand used to
// exhaust the program's descriptors.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace plimo::linux_backend {

struct ConnectionLimits {
  // Connections held at once. At the limit a new connection takes the place of the one that has
  // waited longest for a request; when every one is busy answering, the new one is closed at once.
  std::size_t connections = 64;
  // Of these, connections that have not yet sent a whole first request. Each holds a thread of
  // GIO's shared task pool through its TLS handshake, blocked until the client speaks; a thousand
  // silent connections left every other task in the process (name lookups, TLS handshakes of
  // real clients) waiting for that pool to grow, half a second a thread. The newest of them wins.
  std::size_t unheard = 8;
  // A connection that sends nothing for this long while no request is in progress is closed.
  std::chrono::milliseconds idle{30'000};
  // From its first byte, a request head (the TLS handshake of a new connection included) must be
  // complete within this time.
  std::chrono::milliseconds head{10'000};
};

// Lives on the server's thread and is used only there; made before the server listens and
// destroyed after it has disconnected, while the server still exists.
class LoopbackConnections {
 public:
  LoopbackConnections(SoupServer* server, GMainContext* context, ConnectionLimits limits);
  ~LoopbackConnections();
  LoopbackConnections(const LoopbackConnections&) = delete;
  LoopbackConnections& operator=(const LoopbackConnections&) = delete;

  struct Connection;

 private:
  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_request_ended(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void on_disconnected(SoupServerMessage* msg, gpointer self);

  Connection* admit(GSocket* socket);
  // The connection that has waited longest for a request, among those not yet heard from when
  // `unheard_only`; null when none waits.
  GSocket* longest_waiting(bool unheard_only) const;
  void wait_for_request(Connection& connection);
  void close(GSocket* socket);
  friend struct Connection;

  SoupServer* server_;
  GMainContext* context_;
  ConnectionLimits limits_;
  std::uint64_t waits_ = 0;  // orders the connections that wait for a request
  std::map<GSocket*, std::unique_ptr<Connection>> connections_;
};

}  // namespace plimo::linux_backend
