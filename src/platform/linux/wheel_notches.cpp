#include "platform/linux/wheel_notches.hpp"

#include <cmath>

namespace plimo::linux_backend {

int WheelNotches::take(double delta, double notch) {
  const double turned = delta / notch;
  if (std::signbit(pending_) != std::signbit(turned)) pending_ = 0;
  pending_ += turned;
  // A tiny margin: 0.1 + 0.2 + 0.7 of a notch must make one.
  const double whole = std::trunc(pending_ + (pending_ < 0 ? -1e-9 : 1e-9));
  pending_ -= whole;
  return static_cast<int>(whole);
}

}  // namespace plimo::linux_backend
