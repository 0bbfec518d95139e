// The loopback listener's bounds as a hostile local process meets them: a thousand connections
// without a token, connections that say nothing, heads that never end, and a listener whose every
// connection is busy. Clients are plain sockets and a GIO TLS client that trusts only the
// listener's certificate; the server's own sockets are counted in /proc/net/tcp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/loopback_listener.hpp"

namespace plimo::linux_backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kForever{600'000};

// Answers "/token" with "ok" and keeps the responders of "/hold" until the test answers them.
class Site {
 public:
  platform::SchemeHandler handler() {
    return [this](platform::SchemeRequest request, platform::SchemeResponder respond) {
      if (request.url.ends_with("/token")) return respond({.status = 200, .headers = {}, .body = "ok"});
      if (!request.url.ends_with("/hold")) return respond({.status = 404, .headers = {}, .body = {}});
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(respond));
      arrived_.notify_all();
    };
  }
  bool wait_for_held(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, 30s, [&] { return held_.size() >= count; });
  }
  void answer_held() {
    std::vector<platform::SchemeResponder> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& respond : held) respond({.status = 200, .headers = {}, .body = "held"});
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<platform::SchemeResponder> held_;
};

std::unique_ptr<LoopbackListener> start(Site& site, ConnectionLimits limits) {
  auto started = LoopbackListener::start(site.handler(), {}, 30, limits);
  EXPECT_TRUE(started.listener) << started.error;
  return std::move(started.listener);
}

// A TCP connection to the listener that sends nothing of its own.
int connect_plain(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server ended the connection (end of stream or reset) within `limit`.
bool ended_by_server(int fd, std::chrono::milliseconds limit = 60s) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// How many of `fds` the server has ended, waiting up to `limit` for `at_least` of them.
int count_ended(const std::vector<int>& fds, int at_least, std::chrono::milliseconds limit = 60s) {
  std::vector<bool> ended(fds.size(), false);
  int count = 0;
  const auto until = Clock::now() + limit;
  do {
    std::vector<pollfd> open;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (!ended[i]) {
        open.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
      }
    if (::poll(open.data(), open.size(), count >= at_least ? 0 : 100) < 0) break;
    for (std::size_t j = 0; j < open.size(); ++j)
      if (open[j].revents != 0 && ended_by_server(open[j].fd, 0ms)) {
        ended[index[j]] = true;
        ++count;
      }
  } while (count < at_least && Clock::now() < until);
  return count;
}

// Accepted connections the server holds open on `port`: its end of each has the port as the local
// one, and an inode while a descriptor refers to it. Connections still in the accept queue have none.
std::size_t server_connections(int port) {
  std::size_t count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      if (state != "0A" && inode != "0") ++count;
    }
  }
  return count;
}

// A TLS client over GIO that accepts the listener's certificate and nothing else.
class TlsClient {
 public:
  TlsClient(const LoopbackListener& listener) {
    GObjectPtr<GSocketClient> client(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), 60);
    GError* raw = nullptr;
    GObjectPtr<GSocketConnection> tcp(g_socket_client_connect_to_host(client.get(), "127.0.0.1",
                                                                      static_cast<guint16>(listener.port()), nullptr, &raw));
    GErrorPtr error(raw);
    if (!tcp) {
      error_ = error ? error->message : "no connection";
      return;
    }
    GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(tcp.get()), nullptr, &raw);
    error.reset(raw);
    if (tls == nullptr) {
      error_ = error ? error->message : "no TLS";
      return;
    }
    stream_.reset(tls);
    g_signal_connect(tls, "accept-certificate",
                     G_CALLBACK(+[](GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer trusted) {
                       return g_tls_certificate_is_same(peer, static_cast<GTlsCertificate*>(trusted));
                     }),
                     listener.certificate());
  }

  bool handshake() {
    GError* raw = nullptr;
    const bool done = stream_ && g_tls_connection_handshake(G_TLS_CONNECTION(stream_.get()), nullptr, &raw);
    GErrorPtr error(raw);
    if (!done && error) error_ = error->message;
    return done;
  }
  bool send(const std::string& text) {
    gsize written = 0;
    return stream_ && g_output_stream_write_all(g_io_stream_get_output_stream(stream_.get()), text.data(), text.size(),
                                                &written, nullptr, nullptr);
  }
  // One answer of HTTP/1.1 with a Content-Length: its status line and body.
  std::optional<std::pair<std::string, std::string>> answer() {
    std::string got;
    std::size_t end = std::string::npos;
    while ((end = got.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(got)) return std::nullopt;
    const std::string head = got.substr(0, end);
    std::string body = got.substr(end + 4);
    const auto at = head.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    while (body.size() < length)
      if (!read_more(body)) return std::nullopt;
    return std::pair{head.substr(0, head.find("\r\n")), body};
  }
  // True when the server ends the connection; false when it keeps it past the client's timeout.
  bool ended_by_server() {
    char byte;
    GError* raw = nullptr;
    const gssize got = g_input_stream_read(g_io_stream_get_input_stream(stream_.get()), &byte, 1, nullptr, &raw);
    GErrorPtr error(raw);
    return got == 0 || (got < 0 && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
  }
  const std::string& error() const { return error_; }

 private:
  bool read_more(std::string& into) {
    char buffer[4096];
    const gssize got =
        g_input_stream_read(g_io_stream_get_input_stream(stream_.get()), buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  GObjectPtr<GIOStream> stream_;
  std::string error_;
};

std::optional<std::pair<std::string, std::string>> get(const LoopbackListener& listener, const std::string& path) {
  TlsClient client(listener);
  if (!client.handshake() || !client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return std::nullopt;
  return client.answer();
}

const std::pair<std::string, std::string> kServed{"HTTP/1.1 200 OK", "ok"};

TEST(LoopbackConnections, AThousandConnectionsLeaveTheServerBoundedAndATokenRequestServed) {
  // The clients' own descriptors: a thousand, whatever soft limit the test was started with.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 1200u);

  Site site;
  // Only the bounds on their number can close these connections here.
  const ConnectionLimits limits{.idle = kForever, .head = kForever};
  auto listener = start(site, limits);
  ASSERT_TRUE(listener);
  constexpr int kFlood = 1000;
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = connect_plain(listener->port());
    ASSERT_GE(fd, 0) << "connection " << i;
    flood.push_back(fd);
  }
  // None of them has said a word: the newest few are kept, the others make room for them.
  const int kept = static_cast<int>(limits.unheard);
  EXPECT_GE(count_ended(flood, kFlood - kept), kFlood - kept);
  const auto until = Clock::now() + 30s;
  while (server_connections(listener->port()) > limits.unheard && Clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_LE(server_connections(listener->port()), limits.unheard);

  // A client that asks is served, at once: the silent connections hold none of the threads its
  // handshake needs.
  const auto asked = Clock::now();
  EXPECT_EQ(get(*listener, "/token"), kServed);
  std::cout << "token request after the flood: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count() << " ms\n";
  EXPECT_LE(server_connections(listener->port()), limits.unheard);
  for (int fd : flood) ::close(fd);
}

TEST(LoopbackConnections, ConnectionsThatSayNothingOrNeverFinishTheirHeadAreClosed) {
  struct Case {
    const char* what;
    ConnectionLimits limits;
    // Brings the connection to the state that must end; false when it could not.
    std::function<bool(TlsClient&)> prepare;
  };
  const std::vector<Case> cases = {
      {"idle after a served request", {.idle = 2s, .head = kForever},
       [](TlsClient& c) {
         return c.handshake() && c.send("GET /token HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") && c.answer() == kServed;
       }},
      {"a head that stops half way", {.idle = kForever, .head = 2s},
       [](TlsClient& c) { return c.handshake() && c.send("GET /token HTTP/1.1\r\nHost: 127."); }},
      {"the next head that stops half way", {.idle = kForever, .head = 2s},
       [](TlsClient& c) {
         return c.handshake() && c.send("GET /token HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") && c.answer() == kServed &&
                c.send("GET /to");
       }},
  };
  for (const auto& c : cases) {
    Site site;
    auto listener = start(site, c.limits);
    ASSERT_TRUE(listener);
    TlsClient client(*listener);
    ASSERT_TRUE(c.prepare(client)) << c.what << ": " << client.error();
    EXPECT_TRUE(client.ended_by_server()) << c.what;
    EXPECT_EQ(get(*listener, "/token"), kServed) << c.what << ": a prompt request afterwards";
  }

  // Not even the TLS handshake begun.
  Site site;
  auto listener = start(site, {.idle = 2s, .head = kForever});
  ASSERT_TRUE(listener);
  const int fd = connect_plain(listener->port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ended_by_server(fd));
  ::close(fd);
}

// The held requests of `site` on `listener`, each answered "held" once the test says so.
class HeldRequests {
 public:
  HeldRequests(Site& site, const LoopbackListener& listener, std::size_t count) : site_(site), answers_(count) {
    for (auto& answer : answers_) clients_.emplace_back([&listener, &answer] { answer = get(listener, "/hold"); });
    arrived_ = site.wait_for_held(count);
  }
  ~HeldRequests() { answer(); }
  HeldRequests(const HeldRequests&) = delete;
  HeldRequests& operator=(const HeldRequests&) = delete;

  bool arrived() const { return arrived_; }
  // Answers them and tells whether every client received the answer.
  bool answer() {
    site_.answer_held();
    for (auto& t : clients_)
      if (t.joinable()) t.join();
    return std::ranges::all_of(answers_, [](const auto& a) { return a == std::pair<std::string, std::string>{"HTTP/1.1 200 OK", "held"}; });
  }

 private:
  Site& site_;
  std::vector<std::optional<std::pair<std::string, std::string>>> answers_;
  std::vector<std::thread> clients_;
  bool arrived_ = false;
};

TEST(LoopbackConnections, ABusyListenerTurnsNewcomersAwayAndKeepsItsRequests) {
  Site site;
  auto listener = start(site, {.connections = 2, .idle = kForever, .head = kForever});
  ASSERT_TRUE(listener);
  HeldRequests held(site, *listener, 2);
  ASSERT_TRUE(held.arrived());
  const int newcomer = connect_plain(listener->port());
  ASSERT_GE(newcomer, 0);
  EXPECT_TRUE(ended_by_server(newcomer)) << "a newcomer was let in beside two busy connections";
  ::close(newcomer);
  EXPECT_TRUE(held.answer());
  EXPECT_EQ(get(*listener, "/token"), kServed);
}

TEST(LoopbackConnections, ARequestInProgressIsNeverIdle) {
  Site site;
  auto listener = start(site, {.idle = 1s, .head = 1s});
  ASSERT_TRUE(listener);
  HeldRequests held(site, *listener, 1);
  ASSERT_TRUE(held.arrived());
  // A clock made of another listener: its idle connection, opened after the held request began,
  // is closed only once that request is past every deadline it could have had.
  Site elsewhere;
  auto clock = start(elsewhere, {.idle = 2s, .head = 2s});
  ASSERT_TRUE(clock);
  const int ticking = connect_plain(clock->port());
  ASSERT_GE(ticking, 0);
  EXPECT_TRUE(ended_by_server(ticking));
  ::close(ticking);
  EXPECT_TRUE(held.answer());
}

}  // namespace
}  // namespace plimo::linux_backend
