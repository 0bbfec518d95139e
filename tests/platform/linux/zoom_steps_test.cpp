// The zoom steps: whole tenths from 30 % to 300 %, from any level the engine may hold.
#include "platform/linux/zoom_steps.hpp"

#include <gtest/gtest.h>

namespace plimo::linux_backend {
namespace {

TEST(ZoomSteps, MoveToTheNeighbouringTenthAndStopAtEitherEnd) {
  struct Case {
    double from, in, out;
  };
  const Case cases[] = {
      {1.0, 1.1, 0.9},
      {1.05, 1.1, 1.0},  // between steps: the next one, never past it
      {0.3, 0.4, 0.3},
      {3.0, 3.0, 2.9},
      {0.25, 0.3, 0.3},  // outside the range: back into it
      {4.0, 3.0, 3.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(zoom_step_in(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(zoom_step_out(c.from), c.out) << c.from;
  }
}

// Stepping by adding 0.1 drifts in a double; each step must land on the exact tenth so that
// twenty steps up and twenty down come back to 100 %.
TEST(ZoomSteps, ARoundTripComesBackToExactlyOneHundredPercent) {
  double level = 1.0;
  int steps_up = 0;
  while (level < 3.0) {
    level = zoom_step_in(level);
    ++steps_up;
  }
  EXPECT_EQ(steps_up, 20);
  for (int i = 0; i < 20; ++i) level = zoom_step_out(level);
  EXPECT_EQ(level, 1.0);
  int steps_down = 0;
  while (level > 0.3) {
    level = zoom_step_out(level);
    ++steps_down;
  }
  EXPECT_EQ(steps_down, 7);
}

}  // namespace
}  // namespace plimo::linux_backend
