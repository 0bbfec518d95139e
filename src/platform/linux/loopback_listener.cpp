#include "platform/linux/loopback_listener.hpp"

#include <libsoup/soup.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/answer_once.hpp"
#include "net/self_signed_certificate.hpp"
#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/glib/post_to_context.hpp"
#include "platform/linux/glib/scheme_bytes.hpp"

namespace plimo::linux_backend {

struct LoopbackListener::Service {
  Service(platform::SchemeHandler h, Trace t, GMainContext* c)
      : handler(std::move(h)), trace(std::move(t)), context(c) {}
  ~Service() { g_main_context_unref(context); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  platform::SchemeHandler handler;
  Trace trace;
  // Owned: answers that come after the listener stopped still have somewhere to go (and are
  // never run there).
  GMainContext* context;
};

namespace {

using Service = LoopbackListener::Service;

constexpr const char* kExchangeKey = "plimo-loopback-exchange";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What one request has become; lives as long as its message.
struct Exchange {
  std::shared_ptr<Service> service;
  std::string method;
  std::string range;  // the request's Range header, for the trace
  int status = 0;
  std::string content_range;
  std::uint64_t length = 0;  // bytes the answer's framing announces
  std::uint64_t sent = 0;
  bool broken = false;

  std::optional<platform::FileBody> file;
  std::uint64_t next = 0;       // file offset of the next chunk
  std::uint64_t remaining = 0;  // bytes of the slice not yet queued
};

Exchange* exchange_of(SoupServerMessage* msg) {
  return static_cast<Exchange*>(g_object_get_data(G_OBJECT(msg), kExchangeKey));
}

void trace(const Exchange& x, std::string_view outcome) {
  if (!x.service->trace) return;
  x.service->trace("监听 " + x.method + " Range=" + (x.range.empty() ? "-" : x.range) + " → " +
                   std::to_string(x.status) + " " + (x.content_range.empty() ? "-" : x.content_range) +
                   " 送出 " + std::to_string(x.sent) + "/" + std::to_string(x.length) + " " +
                   std::string(outcome));
}

// Ends the connection in the middle of a body: the client sees fewer bytes than announced and
// knows the answer is broken. Done from the loop, not from inside the message's own signal, since
// libsoup goes on using the message's I/O state after a handler returns.
void break_off(SoupServerMessage* msg) {
  Exchange* x = exchange_of(msg);
  if (x->broken) return;
  x->broken = true;
  trace(*x, "读取失败，断开连接");
  g_object_ref(msg);
  post_to_context(x->service->context, [msg] {
    if (GIOStream* stream = soup_server_message_steal_connection(msg)) {
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
    g_object_unref(msg);
  });
}

// Reads the next chunk of the file slice and queues it; completes the body after the last one.
// False when the file cannot give the bytes the answer announced.
bool queue_next_chunk(SoupServerMessage* msg, Exchange& x) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (x.remaining == 0) {
    soup_message_body_complete(body);
    return true;
  }
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(LoopbackListener::kChunkBytes, x.remaining));
  auto* data = static_cast<char*>(g_malloc(size));
  const std::optional<std::size_t> got = x.file->file->read_into(x.next, data, size);
  if (got != size) {
    g_free(data);
    return false;
  }
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(data), size);
  x.next += size;
  x.remaining -= size;
  if (x.remaining == 0) soup_message_body_complete(body);
  return true;
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer) {
  Exchange* x = exchange_of(msg);
  if (!x->file || x->broken || x->remaining == 0) return;
  if (!queue_next_chunk(msg, *x)) break_off(msg);
}

void on_wrote_body_data(SoupServerMessage* msg, guint size, gpointer) {
  exchange_of(msg)->sent += size;
}

void on_finished(SoupServerMessage* msg, gpointer) {
  const Exchange* x = exchange_of(msg);
  if (x->broken) return;
  const bool whole = x->method == "HEAD" || x->sent == x->length;
  trace(*x, whole ? "完整" : "未送完");
}

bool bodiless(const std::string& method, guint status) {
  return method == "HEAD" || status < 200 || status == 204 || status == 304;
}

// Puts the handler's answer on the message. Runs on the listener's loop while the message is
// paused.
void apply(SoupServerMessage* msg, platform::SchemeResponse response) {
  Exchange& x = *exchange_of(msg);
  const guint status = response.status >= 100 && response.status <= 599
                           ? static_cast<guint>(response.status)
                           : static_cast<guint>(SOUP_STATUS_INTERNAL_SERVER_ERROR);
  x.status = static_cast<int>(status);
  soup_server_message_set_status(msg, status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // Chunks are dropped once written. This also keeps libsoup from cutting a 200 answer down to
  // the request's Range on its own: ranges are the handler's decision.
  soup_message_body_set_accumulate(body, FALSE);

  const bool head = x.method == "HEAD";
  const bool no_body = bodiless(x.method, status);
  // The framing follows what is really sent; a HEAD answer announces what a GET would send.
  x.length = response.file ? response.file->length : response.body.size();
  bool framed = false;
  for (const auto& [name, value] : response.headers) {
    if (iequals(name, "Content-Length")) {
      if (framed) continue;
      if (head) x.length = decimal(value).value_or(x.length);
      // Through the encoding API: an appended header would stand beside libsoup's own.
      soup_message_headers_set_content_length(headers, static_cast<goffset>(x.length));
      framed = true;
      continue;
    }
    if (iequals(name, "Content-Range")) x.content_range = value;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!framed) soup_message_headers_set_content_length(headers, static_cast<goffset>(x.length));
  if (no_body) x.length = 0;

  if (no_body) {
    soup_message_body_complete(body);
  } else if (response.file) {
    x.file = std::move(response.file);
    x.next = x.file->offset;
    x.remaining = x.file->length;
    if (!queue_next_chunk(msg, x)) break_off(msg);
  } else {
    if (!response.body.empty()) {
      GBytes* bytes = scheme_bytes(response.body);
      soup_message_body_append_bytes(body, bytes);
      g_bytes_unref(bytes);
    }
    soup_message_body_complete(body);
  }
  soup_server_message_unpause(msg);
}

// The handler's side of one paused request: the first answer wins, and a responder dropped
// without answering yields 500 rather than a request left hanging. The answer is applied on the
// listener's loop, which takes the message reference with it.
platform::SchemeResponder pending_answer(SoupServerMessage* msg, std::shared_ptr<Service> service) {
  auto held = std::shared_ptr<SoupServerMessage>(SOUP_SERVER_MESSAGE(g_object_ref(msg)),
                                                 [](SoupServerMessage* m) { g_object_unref(m); });
  auto deliver = [held, service = std::move(service)](platform::SchemeResponse response) {
    post_to_context(service->context, [held, response = std::move(response)]() mutable {
      apply(held.get(), std::move(response));
    });
  };
  return answer_once<platform::SchemeResponse>(
      std::move(deliver), [] { return platform::SchemeResponse{.status = 500, .headers = {}, .body = {}}; });
}

platform::SchemeRequest describe(SoupServerMessage* msg) {
  platform::SchemeRequest request;
  request.method = soup_server_message_get_method(msg);
  GCharPtr uri(g_uri_to_string(soup_server_message_get_uri(msg)));
  request.url = uri.get();
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers.emplace_back(name, value);
  request.can_stream = true;
  return request;
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  const auto& service = *static_cast<std::shared_ptr<Service>*>(data);
  platform::SchemeRequest request = describe(msg);

  auto* x = new Exchange{.service = service, .method = request.method};
  if (const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range"))
    x->range = range;
  g_object_set_data_full(G_OBJECT(msg), kExchangeKey, x,
                         [](gpointer p) { delete static_cast<Exchange*>(p); });
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), nullptr);
  g_signal_connect(msg, "wrote-body-data", G_CALLBACK(on_wrote_body_data), nullptr);
  if (service->trace) g_signal_connect(msg, "finished", G_CALLBACK(on_finished), nullptr);

  // The handler may answer from any thread and at any time; the answer is applied on this loop.
  soup_server_message_pause(msg);
  platform::SchemeResponder respond = pending_answer(msg, service);
  try {
    service->handler(std::move(request), respond);
  } catch (const std::exception&) {
    respond({.status = 500, .headers = {}, .body = {}});
  }
}

void serve_on_thread(std::shared_ptr<Service> service, GMainLoop* loop, GTlsCertificate* identity, GSocket* socket,
                     ConnectionLimits limits, std::promise<Status> ready) {
  GMainContext* context = service->context;
  // The server's sockets and connections attach to the thread-default context when made.
  g_main_context_push_thread_default(context);
  auto* server = SOUP_SERVER(soup_server_new("tls-certificate", identity, "raw-paths", TRUE, nullptr));
  g_object_unref(identity);
  soup_server_add_handler(server, nullptr, on_request, new std::shared_ptr<Service>(service),
                          [](gpointer p) { delete static_cast<std::shared_ptr<Service>*>(p); });
  {
    LoopbackConnections bounds(server, context, limits);
    GError* raw_error = nullptr;
    if (!soup_server_listen_socket(server, socket, SOUP_SERVER_LISTEN_HTTPS, &raw_error)) {
      GErrorPtr error(raw_error);
      ready.set_value(Status::failure(error ? error->message : "cannot listen"));
    } else {
      ready.set_value({});
      g_main_loop_run(loop);
    }
    soup_server_disconnect(server);
  }
  g_object_unref(server);
  g_main_context_pop_thread_default(context);
}

GTlsCertificate* certificate_from_pem(const std::string& pem, std::string& error) {
  GError* raw_error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &raw_error);
  GErrorPtr owned(raw_error);
  if (certificate == nullptr) error = owned ? owned->message : "unusable certificate";
  return certificate;
}

}  // namespace

LoopbackListener::Started LoopbackListener::bind() {
  GError* raw_error = nullptr;
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &raw_error);
  GErrorPtr error(raw_error);
  if (socket == nullptr) return {nullptr, error ? error->message : "no socket"};
  std::unique_ptr<LoopbackListener> listener(new LoopbackListener());
  listener->socket_ = socket;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  // GLib's default queue of 10 made connections beyond it wait for the client's SYN retries (1 s,
  // 3 s, 7 s...) while a local process flooded the port, the web engine's among them.
  g_socket_set_listen_backlog(socket, SOMAXCONN);
  const bool bound = g_socket_bind(socket, any_port, FALSE, &raw_error) && g_socket_listen(socket, &raw_error);
  g_object_unref(any_port);
  error.reset(raw_error);
  if (!bound) return {nullptr, error ? error->message : "cannot listen"};
  GSocketAddress* local = g_socket_get_local_address(socket, &raw_error);
  error.reset(raw_error);
  if (local == nullptr) return {nullptr, error ? error->message : "no port"};
  listener->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  if (listener->port_ <= 0) return {nullptr, "no port"};
  return {std::move(listener), {}};
}

Status LoopbackListener::serve(platform::SchemeHandler handler, Trace trace, int days, ConnectionLimits limits) {
  if (thread_.joinable()) return Status::failure("already serving");
  SelfSignedCertificate made;
  try {
    made = make_self_signed_certificate({"127.0.0.1"}, {}, days);
  } catch (const std::exception& e) {
    return Status::failure(e.what());
  }
  std::string error;
  // The key goes from memory into the server's certificate object and nowhere else.
  std::string identity_pem = made.certificate_pem + made.private_key_pem;
  GTlsCertificate* identity = certificate_from_pem(identity_pem, error);
  explicit_bzero(identity_pem.data(), identity_pem.size());
  explicit_bzero(made.private_key_pem.data(), made.private_key_pem.size());
  if (identity == nullptr) return Status::failure(std::move(error));
  // Clients get the certificate alone: the key never travels to the web engine's processes.
  certificate_ = certificate_from_pem(made.certificate_pem, error);
  if (certificate_ == nullptr) {
    g_object_unref(identity);
    return Status::failure(std::move(error));
  }
  certificate_pem_ = made.certificate_pem;
  service_ = std::make_shared<Service>(std::move(handler), std::move(trace), g_main_context_new());
  context_ = service_->context;
  loop_ = g_main_loop_new(context_, FALSE);

  std::promise<Status> ready;
  auto outcome = ready.get_future();
  try {
    thread_ = std::thread(serve_on_thread, service_, loop_, identity, socket_, limits, std::move(ready));
  } catch (const std::system_error& e) {
    g_object_unref(identity);
    return Status::failure(e.what());
  }
  Status listening = outcome.get();
  if (!listening) thread_.join();
  return listening;
}

LoopbackListener::Started LoopbackListener::start(platform::SchemeHandler handler, Trace trace, int days,
                                                  ConnectionLimits limits) {
  Started bound = bind();
  if (!bound.listener) return bound;
  Status serving = bound.listener->serve(std::move(handler), std::move(trace), days, limits);
  if (!serving) return {nullptr, serving.error()};
  return bound;
}

LoopbackListener::~LoopbackListener() {
  stop();
  if (socket_ != nullptr) g_object_unref(socket_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (certificate_ != nullptr) g_object_unref(certificate_);
}

std::string LoopbackListener::prefix() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

void LoopbackListener::stop() {
  if (!thread_.joinable()) return;
  post_to_context(context_, [loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
}

}  // namespace plimo::linux_backend
