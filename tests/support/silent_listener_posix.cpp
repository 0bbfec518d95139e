/*
 * Opens a listening TCP socket on loopback and never accepts from it, so a client connects through
 * the kernel's backlog and then gets no bytes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/silent_listener.hpp"

namespace plimo::testing {

SilentListener::SilentListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zero port in the address lets bind pick a free one, and getsockname writes the real one
  // back. The chain stops at the first failure, so no later call gets a bad descriptor.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  socket_ = static_cast<std::uintptr_t>(fd);
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(static_cast<int>(socket_)); }

}  // namespace plimo::testing
