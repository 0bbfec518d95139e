/*
 * Keeps a loopback socket listening without accepting from it, so a client's handshake stays
 * unanswered. Each object pairs one WSAStartup with one WSACleanup.
 */
#include <winsock2.h>

#include <stdexcept>

#include "support/silent_listener.hpp"

namespace plimo::testing {

SilentListener::SilentListener() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no sockets");
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Binding to port 0 has the system pick a free port, which getsockname writes back into the
  // address.
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener != INVALID_SOCKET) closesocket(listener);
    // The destructor does not run when the constructor throws, so Winsock is released here.
    WSACleanup();
    throw std::runtime_error("cannot listen on loopback");
  }
  socket_ = listener;
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

}  // namespace plimo::testing
