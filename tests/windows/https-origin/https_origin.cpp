// The servers of the HTTP client cases as a native process beside the Windows suites under Wine,
// started and ended by CTest fixtures:
//
//   https-origin start <folder>   serves in the background; returns once "origin.txt" is written
//   https-origin stop <folder>    ends that server and returns when it is gone
//
// "origin.txt" holds one line per server, its role and its loopback port ("trusted", "untrusted",
// "slow", and "refused" for a port where nothing listens); "ca.pem" holds the certificates a
// client is to trust (the trusted and the slow server's). A server left behind by a run that never
// stopped it ends by itself after an hour.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "support/http_client_replies.hpp"
#include "support/test_https_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plimo::testing::TestHttpsServer;

constexpr auto kLifetime = 1h;
constexpr auto kStartAllowance = 60s;

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes under a working name and renames, so a reader never sees half a file.
void publish(const fs::path& file, const std::string& text) {
  const fs::path working = file.string() + ".new";
  std::ofstream(working) << text;
  fs::rename(working, file);
}

// Runs in the background child until a stop signal or the lifetime's end.
int serve(const fs::path& folder) {
  // Blocked before any server thread exists, so every thread leaves the signals to sigtimedwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, s);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  {
    TestHttpsServer trusted;
    TestHttpsServer untrusted;
    TestHttpsServer slow({.delay_before_handshake = plimo::testing::kSlowHandshake});
    for (auto* server : {&trusted, &untrusted, &slow}) {
      for (auto& [path, reply] : plimo::testing::http_client_replies()) server->reply(path, reply);
    }
    int refused_port = 0;
    {
      TestHttpsServer gone;
      refused_port = gone.port();
    }
    publish(folder / "ca.pem", read(trusted.ca_file()) + read(slow.ca_file()));
    publish(folder / "pid", std::to_string(::getpid()) + "\n");
    publish(folder / "origin.txt", "trusted " + std::to_string(trusted.port()) + "\nuntrusted " +
                                       std::to_string(untrusted.port()) + "\nslow " + std::to_string(slow.port()) +
                                       "\nrefused " + std::to_string(refused_port) + "\n");
    const timespec lifetime{std::chrono::duration_cast<std::chrono::seconds>(kLifetime).count(), 0};
    sigtimedwait(&stop_signals, nullptr, &lifetime);
    fs::remove(folder / "origin.txt");
  }
  // Last, once every server thread is joined: the stopper waits for this.
  fs::remove(folder / "pid");
  return 0;
}

int start(const fs::path& folder) {
  fs::create_directories(folder);
  for (const char* name : {"origin.txt", "ca.pem", "pid"}) fs::remove(folder / name);
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("https-origin: fork");
    return 1;
  }
  if (child == 0) {
    // Its own session, and none of CTest's pipes: CTest waits for those to close.
    ::setsid();
    const int log = ::open((folder / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(nothing, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    try {
      ::_exit(serve(folder));
    } catch (const std::exception& e) {
      std::cerr << "https-origin: " << e.what() << "\n";
      ::_exit(1);
    }
  }
  const auto until = std::chrono::steady_clock::now() + kStartAllowance;
  while (!fs::exists(folder / "origin.txt")) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child || std::chrono::steady_clock::now() > until) {
      std::cerr << "https-origin: the servers did not start; see " << (folder / "log.txt") << "\n";
      return 1;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::cout << read(folder / "origin.txt");
  return 0;
}

int stop(const fs::path& folder) {
  const std::string pid = read(folder / "pid");
  if (pid.empty()) {
    std::cerr << "https-origin: no server runs for " << folder << "\n";
    return 1;
  }
  ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (fs::exists(folder / "pid")) {
    if (std::chrono::steady_clock::now() > until) {
      std::cerr << "https-origin: the server did not end\n";
      return 1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc == 3 ? argv[1] : "";
  if (verb == "start") return start(argv[2]);
  if (verb == "stop") return stop(argv[2]);
  std::cerr << "usage: https-origin start|stop <folder>\n";
  return 2;
}
