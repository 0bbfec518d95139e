#include "platform/linux/zoom_steps.hpp"

#include <algorithm>
#include <cmath>

namespace plimo::linux_backend {
namespace {

constexpr long kMinPercent = 30;
constexpr long kMaxPercent = 300;
constexpr long kStepPercent = 10;

// Whole percent: ten steps of 0.1 do not add up to exactly 1.0 in a double.
long percent_of(double level) { return std::lround(level * 100.0); }

double level_of(long percent) { return static_cast<double>(std::clamp(percent, kMinPercent, kMaxPercent)) / 100.0; }

}  // namespace

double zoom_step_in(double current) {
  return level_of((percent_of(current) / kStepPercent + 1) * kStepPercent);
}

double zoom_step_out(double current) {
  return level_of(((percent_of(current) + kStepPercent - 1) / kStepPercent - 1) * kStepPercent);
}

}  // namespace plimo::linux_backend
