/*
 * One thread accepts connections and hands each to a thread of its own, while `open_` lists the
 * sockets that stop() has to wake. The mutex ties that list to the stopping flag, so a connection
 * is either listed in time to be woken or turned away. Sockets are woken by shutdown, which ends
 * blocking calls while the descriptor stays valid for its thread to close.
 */
#include "support/loopback_acceptor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace plimo::testing {

LoopbackAcceptor::LoopbackAcceptor() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test server: cannot listen on loopback");
  port_ = ntohs(address.sin_port);
}

void LoopbackAcceptor::start(std::function<void(int fd)> serve) {
  serve_ = std::move(serve);
  acceptor_ = std::thread(&LoopbackAcceptor::accept_loop, this);
}

void LoopbackAcceptor::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    open_.push_back(fd);
    // The lock is still held, so on failure the last entry is this connection.
    if (!threads_.start([this, fd] { serve_(fd); })) {
      open_.pop_back();
      ::close(fd);
    }
  }
}

void LoopbackAcceptor::track(int fd) {
  std::lock_guard lock(mutex_);
  open_.push_back(fd);
  // stop() may already have woken the others; this one must not outlive them.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void LoopbackAcceptor::close(int fd) {
  std::lock_guard lock(mutex_);
  // Removed and closed under one lock; otherwise the system could reuse the number and stop()
  // would shut down a stranger's socket.
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  ::close(fd);
}

void LoopbackAcceptor::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Set before the listener is shut down, because the woken accept loop checks it to decide
    // whether to return.
    stopping_ = true;
  }
  ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // No thread is added once stopping.
  threads_.join_all();
  ::close(listener_);
}

}  // namespace plimo::testing
