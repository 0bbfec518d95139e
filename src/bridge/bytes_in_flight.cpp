#include "bridge/bytes_in_flight.hpp"

namespace plimo {

BytesInFlight::BytesInFlight(std::size_t bound_per_window)
    : bound_(bound_per_window), counts_(std::make_shared<Counts>()) {}

std::shared_ptr<void> BytesInFlight::admit(const std::string& window, std::size_t bytes) {
  {
    std::lock_guard lock(counts_->mutex);
    auto [it, added] = counts_->held.try_emplace(window, 0);
    if (it->second + bytes > bound_) {
      if (added) counts_->held.erase(it);
      return nullptr;
    }
    it->second += bytes;
  }
  // Points at the counts only to be told from a refusal; what it owns is the bytes it gives back.
  return std::shared_ptr<void>(counts_.get(), [counts = counts_, window, bytes](void*) {
    std::lock_guard lock(counts->mutex);
    auto it = counts->held.find(window);
    if (it == counts->held.end()) return;
    it->second -= bytes;
    if (it->second == 0) counts->held.erase(it);
  });
}

std::size_t BytesInFlight::held(const std::string& window) const {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->held.find(window);
  return it == counts_->held.end() ? 0 : it->second;
}

}  // namespace plimo
