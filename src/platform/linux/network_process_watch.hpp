// Notices that WebKit's network process was replaced, so that what only the old one knew can be
// sent again. Certificate exceptions live in that process alone: one that crashed or was killed
// is replaced, on the next request a page makes, by one that has never heard of them.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plimo::linux_backend {

// When no network process runs right after a resend, WebKit had not yet seen the old one go and
// the message went to it: the resend is tried again after `first`, then after twice as long each
// time up to `longest`, `tries` times in all.
struct ResendRetry {
  std::chrono::milliseconds first{10};
  std::chrono::milliseconds longest{1000};
  int tries = 20;
};

class NetworkProcessWatch {
 public:
  // `resend` sends the network process what it must know; WebKit starts one for that message when
  // none runs. `note` takes diagnostic lines. Both run on the default main context's loop.
  // `program` is the network process's program name.
  NetworkProcessWatch(std::function<void()> resend, std::function<void(std::string)> note,
                      std::string program = "WebKitNetworkProcess", ResendRetry retry = {});
  // On the default main context's thread, like everything here.
  ~NetworkProcessWatch();
  NetworkProcessWatch(const NetworkProcessWatch&) = delete;
  NetworkProcessWatch& operator=(const NetworkProcessWatch&) = delete;

  // Watches the network processes running now, children of this process. Each that ends makes
  // `resend` run once the loop sees it; the processes running after that are watched in turn.
  void start();

 private:
  struct Process;

  // Watches the running network processes not watched yet; how many run.
  std::size_t watch_running();
  void ended(Process* process);
  void resend_and_follow();

  std::function<void()> resend_;
  std::function<void(std::string)> note_;
  std::string program_;
  ResendRetry retry_;
  std::vector<std::unique_ptr<Process>> processes_;
  guint retry_source_ = 0;
  int tries_left_ = 0;
  std::chrono::milliseconds next_delay_{};
  bool unwatchable_noted_ = false;
};

}  // namespace plimo::linux_backend
