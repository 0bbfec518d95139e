// Whole notches from smooth wheel deltas: a mouse's notches under X11 and Wayland, a touchpad's
// fractions, and a change of direction.
#include "platform/linux/wheel_notches.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace plimo::linux_backend {
namespace {

TEST(WheelNotches, CountEachNotchOnceWhateverItsSizeAndKeepFractionsForLater) {
  struct Case {
    const char* what;
    double notch;
    std::vector<double> deltas;
    std::vector<int> notches;
  };
  const Case cases[] = {
      {"a mouse under X11", kX11WheelNotch, {-1.0, -1.0, 1.0}, {-1, -1, 1}},
      // Counted as X11 notches, these made 1, then 2 (1.5 + the half left over).
      {"a mouse under Wayland", kWaylandWheelNotch, {-1.5, -1.5, 1.5}, {-1, -1, 1}},
      {"a fast turn under Wayland", kWaylandWheelNotch, {3.0}, {2}},
      {"a touchpad's fractions add up", kX11WheelNotch, {0.1, 0.2, 0.7, 0.5}, {0, 0, 1, 0}},
      {"what is left over is dropped when the direction turns", kX11WheelNotch, {0.9, -0.5, -0.5}, {0, 0, -1}},
  };
  for (const auto& c : cases) {
    WheelNotches wheel;
    std::vector<int> taken;
    for (double delta : c.deltas) taken.push_back(wheel.take(delta, c.notch));
    EXPECT_EQ(taken, c.notches) << c.what;
  }
}

}  // namespace
}  // namespace plimo::linux_backend
