/*
 * Gets native events to the pages of windows, each as one JSON text. Queued events wait in a
 * per-window queue, while direct ones go straight to hand_to_page. One thread at a time drains a
 * window's queue in deliver_queue: enqueue_and_deliver starts it when nobody else is delivering,
 * and mark_ready starts it or waits for it. All window state sits in windows_ under mutex_, and
 * progress_ wakes waiters after a batch, an unready mark or a forgotten window.
 */
#include "bridge/events.hpp"

namespace plimo {

void Bridge::queued_emit(const std::string& label, QueuedEvent event, Json data) {
  enqueue_and_deliver(label, make_event(event.name(), std::move(data)));
}

void Bridge::emit_when_ready(WhenReadyEvent event, Json data) {
  const std::string main_label(kMainLabel);
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(main_label);
    if (it == windows_.end() || !it->second.ready) return;
  }
  enqueue_and_deliver(main_label, make_event(event.name(), std::move(data)));
}

void Bridge::emit_direct(DirectEvent event, Json data) {
  hand_to_page(kMainLabel, make_event(event.name(), std::move(data)));
}

void Bridge::mark_ready(const std::string& label) {
  std::unique_lock lock(mutex_);
  EventState& state = windows_[label];
  state.ready = true;
  if (!state.delivering) {
    deliver_queue(lock, label);
    return;
  }
  // Another thread is delivering: it takes this window's queue too, in order. Wait for it.
  const std::uint64_t target = state.queued;
  // Waits on a count, not on an empty queue, which steady emitters might never allow: with queued
  // at 5 and delivered at 3, the wait ends at 5 even if a sixth event has joined.
  progress_.wait(lock, [&] {
    auto it = windows_.find(label);
    return it == windows_.end() || !it->second.ready || !it->second.delivering ||
           it->second.delivered >= target;
  });
}

void Bridge::enqueue_and_deliver(const std::string& label, std::optional<Json> event) {
  std::unique_lock lock(mutex_);
  EventState& state = windows_[label];
  if (event) {
    state.queue.push_back(std::move(*event));
    ++state.queued;
  }
  if (!state.delivering) deliver_queue(lock, label);
}

void Bridge::deliver_queue(std::unique_lock<std::mutex>& lock, const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.ready) return;
  it->second.delivering = true;
  for (;;) {
    it = windows_.find(label);
    if (it == windows_.end()) break;  // forgotten meanwhile
    EventState& current = it->second;
    if (!current.ready || current.queue.empty()) {
      current.delivering = false;
      break;
    }
    std::vector<Json> batch;
    // Takes the whole queue at once; events appended while the lock is open form the next batch.
    batch.swap(current.queue);
    lock.unlock();
    for (const Json& queued : batch) hand_to_page(label, queued);
    lock.lock();
    it = windows_.find(label);
    // Counts events that hand_to_page dropped as well, or a waiter in mark_ready could miss its
    // target.
    if (it != windows_.end()) it->second.delivered += batch.size();
    progress_.notify_all();
  }
  progress_.notify_all();
}

void Bridge::mark_not_ready(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    windows_[label].ready = false;
  }
  progress_.notify_all();
}

void Bridge::forget(const std::string& label) {
  std::vector<Json> discarded;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Swapped out so that the events are destroyed after the lock is released.
    discarded.swap(it->second.queue);
    windows_.erase(it);
  }
  progress_.notify_all();
}

void Bridge::hand_to_page(std::string_view label, const Json& event) {
  auto window = web_.find_window(label);
  if (!window) return;
  auto url = window->current_url();
  if (!url || !addresses_.is_app_address(*url)) return;
  // The address can change between this look and the page taking the event; the window judges
  // the document again when it does.
  window->deliver_to_page(to_bridge_text(event));
}

}  // namespace plimo
