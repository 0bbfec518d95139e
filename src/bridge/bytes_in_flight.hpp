// The bytes of each window's bridge messages and large replies that the shell holds: a message's
// from its arrival until its answer is sent and the last copy of the answer function is gone, a
// large reply's room from before its call starts until the engine has taken the reply over.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace plimo {

class BytesInFlight {
 public:
  using Ticket = std::shared_ptr<void>;

  explicit BytesInFlight(std::size_t bound_per_window);
  // Calls still waiting for room are dropped unstarted.
  ~BytesInFlight();
  BytesInFlight(const BytesInFlight&) = delete;
  BytesInFlight& operator=(const BytesInFlight&) = delete;

  // Holds `bytes` for `window` while the returned ticket lives; nothing when that would take the
  // window past the bound. A ticket may outlive this object (a backend may keep an answer
  // function to the end).
  Ticket admit(const std::string& window, std::size_t bytes);
  // Holds `bytes` for `window` and hands the ticket to `start`: at once when they fit, otherwise
  // once enough has been given back, after the window's earlier waiters. A window holding nothing
  // always has room, so no size waits forever. `start` runs outside the lock, on the thread that
  // gave the bytes back when it waited, so it must not block.
  void admit_when_room(const std::string& window, std::size_t bytes, std::function<void(Ticket)> start);
  std::size_t held(const std::string& window) const;

 private:
  struct Waiter {
    std::size_t bytes;
    std::function<void(Ticket)> start;
  };
  struct Counts {
    explicit Counts(std::size_t bound_per_window) : bound(bound_per_window) {}
    const std::size_t bound;
    std::mutex mutex;
    std::map<std::string, std::size_t, std::less<>> held;
    std::map<std::string, std::deque<Waiter>, std::less<>> waiting;
  };
  static Ticket ticket(const std::shared_ptr<Counts>& counts, const std::string& window, std::size_t bytes);
  static void give_back(const std::shared_ptr<Counts>& counts, const std::string& window, std::size_t bytes);

  const std::shared_ptr<Counts> counts_;
};

}  // namespace plimo
