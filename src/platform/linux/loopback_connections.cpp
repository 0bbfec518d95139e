#include "platform/linux/loopback_connections.hpp"

#include <algorithm>
#include <utility>

namespace plimo::linux_backend {

namespace {
constexpr const char* kSocketKey = "plimo-loopback-socket";
}  // namespace

// One accepted connection: while it waits for a request, a watch for its first byte and the
// deadline that applies (idle before that byte, the head's after it).
struct LoopbackConnections::Connection {
  Connection(LoopbackConnections& o, GSocket* s) : owner(o), socket(G_SOCKET(g_object_ref(s))) {}
  ~Connection() {
    stop_waiting();
    g_object_unref(socket);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void stop_waiting() {
    waiting = false;
    drop(readable);
    drop(deadline);
  }
  static void drop(GSource*& source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
  void arm_deadline(std::chrono::milliseconds after) {
    drop(deadline);
    deadline = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(deadline, on_deadline, this, nullptr);
    g_source_attach(deadline, owner.context_);
  }
  // The sources go with the connection, also from inside their own callbacks: the context keeps
  // its own reference to a source it dispatches.
  static gboolean on_deadline(gpointer p) {
    auto* self = static_cast<Connection*>(p);
    g_source_unref(std::exchange(self->deadline, nullptr));
    self->owner.close(self->socket);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_readable(GSocket*, GIOCondition, gpointer p) {
    auto* self = static_cast<Connection*>(p);
    g_source_unref(std::exchange(self->readable, nullptr));
    self->arm_deadline(self->owner.limits_.head);
    return G_SOURCE_REMOVE;
  }

  LoopbackConnections& owner;
  // Held, so that it is let go on this thread whatever thread drops the server's last message;
  // the server closes it when the connection ends.
  GSocket* socket;
  bool waiting = false;
  bool heard = false;  // a whole request has come
  std::uint64_t since = 0;
  GSource* readable = nullptr;
  GSource* deadline = nullptr;
};

LoopbackConnections::LoopbackConnections(SoupServer* server, GMainContext* context, ConnectionLimits limits)
    : server_(server), context_(context), limits_(limits) {
  g_signal_connect(server_, "request-started", G_CALLBACK(on_request_started), this);
  g_signal_connect(server_, "request-read", G_CALLBACK(on_request_read), this);
  g_signal_connect(server_, "request-finished", G_CALLBACK(on_request_ended), this);
  g_signal_connect(server_, "request-aborted", G_CALLBACK(on_request_ended), this);
}

LoopbackConnections::~LoopbackConnections() { g_signal_handlers_disconnect_by_data(server_, this); }

// The server makes a message for the first request of a new connection as soon as it is accepted,
// before the TLS handshake; on a kept-alive connection only once the next request's bytes come.
// So a connection waits from its acceptance and again from the end of each answer.
void LoopbackConnections::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto& owner = *static_cast<LoopbackConnections*>(self);
  GSocket* socket = soup_server_message_get_socket(msg);
  if (socket == nullptr) return;
  // Every message tells when its connection ends; a finished one may be gone by then, so a
  // kept-alive connection that its client closes may stay listed until its idle deadline.
  // The socket is kept with the message: the server may have let go of it by then.
  g_object_set_data_full(G_OBJECT(msg), kSocketKey, g_object_ref(socket), g_object_unref);
  g_signal_connect(msg, "disconnected", G_CALLBACK(on_disconnected), self);
  if (owner.connections_.contains(socket)) return;
  if (Connection* connection = owner.admit(socket)) owner.wait_for_request(*connection);
}

void LoopbackConnections::on_request_read(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto& owner = *static_cast<LoopbackConnections*>(self);
  auto found = owner.connections_.find(soup_server_message_get_socket(msg));
  if (found == owner.connections_.end()) return;
  found->second->heard = true;
  found->second->stop_waiting();
}

void LoopbackConnections::on_request_ended(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto& owner = *static_cast<LoopbackConnections*>(self);
  auto found = owner.connections_.find(soup_server_message_get_socket(msg));
  if (found != owner.connections_.end()) owner.wait_for_request(*found->second);
}

void LoopbackConnections::on_disconnected(SoupServerMessage* msg, gpointer self) {
  static_cast<LoopbackConnections*>(self)->connections_.erase(
      static_cast<GSocket*>(g_object_get_data(G_OBJECT(msg), kSocketKey)));
}

GSocket* LoopbackConnections::longest_waiting(bool unheard_only) const {
  const Connection* oldest = nullptr;
  for (const auto& [socket, connection] : connections_)
    if (connection->waiting && (!unheard_only || !connection->heard) && (oldest == nullptr || connection->since < oldest->since))
      oldest = connection.get();
  return oldest != nullptr ? oldest->socket : nullptr;
}

LoopbackConnections::Connection* LoopbackConnections::admit(GSocket* socket) {
  const auto unheard = std::ranges::count_if(connections_, [](const auto& c) { return !c.second->heard; });
  if (static_cast<std::size_t>(unheard) >= limits_.unheard) close(longest_waiting(true));
  if (connections_.size() >= limits_.connections) {
    // A connection that waits serves nobody; one in the middle of an answer does.
    GSocket* oldest = longest_waiting(false);
    if (oldest == nullptr) {
      g_socket_shutdown(socket, TRUE, TRUE, nullptr);
      return nullptr;
    }
    close(oldest);
  }
  return connections_.emplace(socket, std::make_unique<Connection>(*this, socket)).first->second.get();
}

void LoopbackConnections::wait_for_request(Connection& connection) {
  connection.stop_waiting();
  connection.waiting = true;
  connection.since = ++waits_;
  connection.arm_deadline(limits_.idle);
  // Only watched, never read: the bytes are the server's.
  connection.readable = g_socket_create_source(connection.socket, G_IO_IN, nullptr);
  g_source_set_callback(connection.readable, G_SOURCE_FUNC(Connection::on_readable), &connection, nullptr);
  g_source_attach(connection.readable, context_);
}

// Shutting the socket down wakes the server's own reads and writes with an end of stream; it then
// drops the connection and the socket, whose descriptor closes with it.
void LoopbackConnections::close(GSocket* socket) {
  auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  connections_.erase(found);
}

}  // namespace plimo::linux_backend
