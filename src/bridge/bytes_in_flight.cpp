/*
 * Limits how many bytes each window may have outstanding. Room is taken under the lock by admit,
 * which refuses when there is none, or by admit_when_room, which queues the call. The ticket
 * handed out gives the bytes back when its last copy goes, and give_back then starts the waiters
 * that fit. Tickets share ownership of the counts, so those survive this object.
 */
#include "bridge/bytes_in_flight.hpp"

#include <utility>
#include <vector>

namespace plimo {

BytesInFlight::BytesInFlight(std::size_t bound_per_window) : counts_(std::make_shared<Counts>(bound_per_window)) {}

BytesInFlight::~BytesInFlight() {
  decltype(Counts::waiting) unstarted;
  {
    std::lock_guard lock(counts_->mutex);
    unstarted.swap(counts_->waiting);
  }
  // Dropped outside the lock: a waiter's call answers as it goes.
}

BytesInFlight::Ticket BytesInFlight::ticket(const std::shared_ptr<Counts>& counts, const std::string& window,
                                            std::size_t bytes) {
  // Points at the counts only to be told from a refusal; what it owns is the bytes it gives back.
  return Ticket(counts.get(), [counts, window, bytes](void*) { give_back(counts, window, bytes); });
}

void BytesInFlight::give_back(const std::shared_ptr<Counts>& counts, const std::string& window, std::size_t bytes) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(counts->mutex);
    auto it = counts->held.find(window);
    if (it == counts->held.end()) return;
    it->second -= bytes;
    std::size_t now = it->second;
    auto queue = counts->waiting.find(window);
    while (queue != counts->waiting.end() && !queue->second.empty()) {
      Waiter& next = queue->second.front();
      // With a bound of 100 and 60 still held, a waiter of 50 stops the loop, and later, smaller
      // ones stay behind it. At 0 held, even a waiter of 500 goes through.
      if (now != 0 && now + next.bytes > counts->bound) break;
      // Counted before the lock is released, so that no other call can take this room before the
      // waiter starts.
      now += next.bytes;
      ready.push_back(std::move(next));
      queue->second.pop_front();
    }
    if (queue != counts->waiting.end() && queue->second.empty()) counts->waiting.erase(queue);
    if (now == 0) {
      counts->held.erase(it);
    } else {
      it->second = now;
    }
  }
  // The lock must be free by now: a start that drops its ticket at once comes back into give_back,
  // which locks the same non-recursive mutex.
  for (Waiter& waiter : ready) waiter.start(ticket(counts, window, waiter.bytes));
}

BytesInFlight::Ticket BytesInFlight::admit(const std::string& window, std::size_t bytes) {
  {
    std::lock_guard lock(counts_->mutex);
    auto [it, added] = counts_->held.try_emplace(window, 0);
    if (it->second + bytes > counts_->bound) {
      // A refused window that held nothing must not leave an entry of 0 behind.
      if (added) counts_->held.erase(it);
      return nullptr;
    }
    it->second += bytes;
  }
  return ticket(counts_, window, bytes);
}

void BytesInFlight::admit_when_room(const std::string& window, std::size_t bytes, std::function<void(Ticket)> start) {
  {
    std::lock_guard lock(counts_->mutex);
    auto queue = counts_->waiting.find(window);
    auto [it, added] = counts_->held.try_emplace(window, 0);
    const bool fits = it->second == 0 || it->second + bytes <= counts_->bound;
    // An existing queue makes even a call that fits wait, so that small calls cannot overtake a
    // large one.
    if (queue != counts_->waiting.end() || !fits) {
      if (added) counts_->held.erase(it);
      counts_->waiting[window].push_back({bytes, std::move(start)});
      return;
    }
    it->second += bytes;
  }
  start(ticket(counts_, window, bytes));
}

std::size_t BytesInFlight::held(const std::string& window) const {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->held.find(window);
  return it == counts_->held.end() ? 0 : it->second;
}

}  // namespace plimo
