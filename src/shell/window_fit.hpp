// Window sizes and the fit-to-screen rule: a window never asks for more than about 94 % of its monitor's work area,
// and never less than the minimum size unless the screen itself is smaller.
#pragma once

#include <optional>
#include <string_view>

#include "platform/window.hpp"

namespace plimo {

// Every window of the program, main or content, unless the caller asks for another title or width.
inline constexpr std::string_view kWindowTitle = "Plimo";
inline constexpr double kDefaultWindowWidth = 1200;
inline constexpr double kRequestedHeight = 800;
inline constexpr platform::LogicalSize kMinInnerSize{760, 520};

struct WindowFit {
  platform::LogicalSize fitted;
  bool resize = false;
  // The minimum size, lowered to the fitted size on a work area smaller than it: a minimum larger
  // than the screen would hold the window at a size whose edge is off the screen.
  platform::LogicalSize minimum = kMinInnerSize;
};

// The fitted size for a requested width on a monitor (work area in physical pixels).
WindowFit fit_to_monitor(double requested_width, const platform::MonitorInfo& monitor);

// Applies the rule to a built window: lowers its minimum size and resizes it when needed, and
// centres it. Does nothing when the
// monitor is unknown; errors of the window operations are ignored.
void fit_to_screen(platform::Window& window, double requested_width);

}  // namespace plimo
