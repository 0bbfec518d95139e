/*
 * Serves each accepted client by reading a CONNECT head, noting its target, waiting the configured
 * delay, and then either refusing or copying bytes between client and target until one side ends.
 * The acceptor supplies the client sockets and takes them back for closing. The mutex guards the
 * list of targets and pairs with the condition variable that cuts delays short at shutdown. The
 * environment guard at the end is independent of the proxy class and only needs its URL.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace plimo::testing {
namespace {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test program.
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads up to the blank line ending the request head, a byte at a time so that nothing the
// client sends after it (the TLS hello) is swallowed.
std::string read_head(int fd) {
  std::string head;
  char c;
  // The cap bounds the head of a client that never sends the blank line.
  while (head.size() < 16384 && !head.ends_with("\r\n\r\n")) {
    // A client that leaves early yields an empty head, which serve() treats as a bad request.
    if (::recv(fd, &c, 1, 0) != 1) return {};
    head += c;
  }
  return head;
}

int connect_to(const std::string& authority) {
  auto colon = authority.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(authority.c_str() + colon + 1)));
  // Tests only tunnel to loopback servers; anything else is refused.
  if (::inet_pton(AF_INET, authority.substr(0, colon).c_str(), &address.sin_addr) != 1 ||
      address.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
    return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy(ConnectProxyOptions options) : options_(options) {
  acceptor_.start([this](int fd) { serve(fd); });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that a thread in wait() cannot check the flag, miss the notification
    // and then sleep for its whole delay.
    stopping_ = true;
  }
  stopped_.notify_all();
  // Wakes every relay and every read of a request head, then joins their threads.
  acceptor_.stop();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.port()); }

std::vector<std::string> ConnectProxy::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

bool ConnectProxy::wait(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so the negation is true when the delay ran out
  // undisturbed.
  return !stopped_.wait_for(lock, how_long, [&] { return stopping_.load(); });
}

void ConnectProxy::serve(int client) {
  std::string head = read_head(client);
  std::string request_line = head.substr(0, head.find("\r\n"));
  auto space1 = request_line.find(' ');
  auto space2 = request_line.find(' ', space1 + 1);
  if (head.empty() || request_line.substr(0, space1) != "CONNECT" || space2 == std::string::npos) {
    send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    acceptor_.close(client);
    return;
  }
  std::string authority = request_line.substr(space1 + 1, space2 - space1 - 1);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the delay and the decision, so refused targets are listed too.
    connects_.push_back(authority);
  }
  if (!wait(options_.delay_before_answer)) {
    acceptor_.close(client);
    return;
  }
  // A configured refusal never contacts the target. A failed connection ends in the same branch,
  // with status 502.
  int upstream = options_.refuse_with ? -1 : connect_to(authority);
  if (upstream < 0) {
    // A body, so that a client which mistakes this answer for the origin's has something to show.
    const std::string body = "the proxy refused the tunnel";
    int status = options_.refuse_with.value_or(502);
    send_all(client, "HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    acceptor_.close(client);
    return;
  }
  acceptor_.track(upstream);
  if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(client, upstream);
  acceptor_.close(upstream);
  acceptor_.close(client);
}

void ConnectProxy::relay(int client, int upstream) {
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  char buffer[16384];
  while (!stopping_) {
    // No timeout: the loop sleeps until a socket has something to report, so stopping_ is looked
    // at only after such a wake-up.
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors show up here as well as data; recv then returns 0 or less and the
      // relay ends.
      if (fds[i].revents == 0) continue;
      ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // Either side closing ends the tunnel: the servers here close after each reply.
      if (got <= 0 || !send_all(fds[1 - i].fd, {buffer, static_cast<std::size_t>(got)})) return;
    }
  }
}

ProxyEnvironment::ProxyEnvironment(const std::string& proxy_url) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    // Copies the value, because the pointer from getenv may not outlive the change below. An unset
    // variable is kept apart from an empty one, so that each can be put back as it was.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("https_proxy", proxy_url.c_str(), 1);
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

}  // namespace plimo::testing
