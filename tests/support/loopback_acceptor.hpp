// The listening half of the test servers: a TCP socket on 127.0.0.1 at a port the system picks,
// each accepted connection served on a thread of its own. stop() wakes every connection still
// open and joins every thread, so a server goes away with nothing of it left running.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/job_threads.hpp"

namespace plimo::testing {

class LoopbackAcceptor {
 public:
  // Listens at once; connections wait in the backlog until start().
  LoopbackAcceptor();
  ~LoopbackAcceptor() { stop(); }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // `serve` gets each accepted connection and ends it with close(). Called once, when everything
  // `serve` uses is ready.
  void start(std::function<void(int fd)> serve);
  int port() const { return port_; }
  // A connection the server opened itself (a proxy's way upstream) that stop() must wake too.
  void track(int fd);
  // Forgets the connection and closes it.
  void close(int fd);
  // Idempotent; call it before anything `serve` uses goes away.
  void stop();

 private:
  void accept_loop();

  std::function<void(int fd)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> open_;
  // Connection threads are joined as new ones start, so a server that lives through many
  // thousands of connections (a soak run) keeps only the live ones.
  JobThreads threads_;
  std::thread acceptor_;
};

}  // namespace plimo::testing
