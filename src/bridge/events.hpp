// Per-window event state: whether the page now in a window has said `shell.ready`, and the events
// that wait for it. Safe from any thread; the lock is never held while an event is delivered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/addresses.hpp"
#include "bridge/capabilities.hpp"
#include "bridge/contract.hpp"
#include "bridge/protocol.hpp"
#include "platform/web_view_host.hpp"

namespace plimo {

class Bridge {
 public:
  Bridge(const Addresses& addresses, platform::WebViewHost& web)
      : addresses_(addresses), web_(web) {}

  // Each operation takes only the events of its delivery mode (see `Delivery`).
  void queued_emit(const std::string& label, QueuedEvent event, Json data);
  // To "main" only, and only while it is ready; otherwise the event is dropped.
  void emit_when_ready(WhenReadyEvent event, Json data);
  // To "main" at once, ready or not, when it shows an app address; otherwise the event is dropped.
  void emit_direct(DirectEvent event, Json data);
  // Returns once every event queued for the window before the call has been handed to its page,
  // also when another thread is delivering them, so a reply sent afterwards follows them.
  void mark_ready(const std::string& label);
  void mark_not_ready(const std::string& label);
  void forget(const std::string& label);

 private:
  struct EventState {
    bool ready = false;
    // A thread is delivering this window's events; others append to the queue behind it, so
    // events reach the page in the order they were emitted.
    bool delivering = false;
    std::vector<Json> queue;
    // Counts of events ever queued and handed to the page, so a caller can wait for its turn.
    std::uint64_t queued = 0;
    std::uint64_t delivered = 0;
  };

  // Appends `event` (if any) and, when the window is ready and nobody is delivering yet, delivers
  // the queue until it is empty, without holding the lock while delivering.
  void enqueue_and_deliver(const std::string& label, std::optional<Json> event);
  // With `lock` held on entry and exit: delivers the window's queue while it is ready.
  void deliver_queue(std::unique_lock<std::mutex>& lock, const std::string& label);
  // Hands the event to the window's page when that page is an app address; drops it otherwise.
  void hand_to_page(std::string_view label, const Json& event);

  const Addresses& addresses_;
  platform::WebViewHost& web_;
  std::mutex mutex_;
  std::condition_variable progress_;
  std::unordered_map<std::string, EventState> windows_;
};

}  // namespace plimo
