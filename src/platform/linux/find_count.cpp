#include "platform/linux/find_count.hpp"

namespace plimo::linux_backend {

void FindCount::counted(unsigned matches) {
  too_many_ = matches > kMaxCounted;
  matches_ = too_many_ ? kMaxCounted : matches;
  counted_ = true;
  if (index_ >= matches_) index_ = 0;
}

// Both directions wrap around, as the engine's search does.
void FindCount::moved_next() {
  if (matches_ > 0) index_ = (index_ + 1) % matches_;
}

void FindCount::moved_previous() {
  if (matches_ > 0) index_ = (index_ + matches_ - 1) % matches_;
}

std::string FindCount::text() const {
  if (!counted_) return {};
  if (matches_ == 0) return "无匹配";
  // Past the count the engine wraps at a total it never told, so which match is shown is unknown.
  if (too_many_) return "超过 " + std::to_string(kMaxCounted) + " 项";
  return "第 " + std::to_string(index_ + 1) + " 项，共 " + std::to_string(matches_) + " 项";
}

}  // namespace plimo::linux_backend
