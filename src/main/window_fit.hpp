// The fit-to-screen rule: a window never asks for more than about 94 % of its monitor's work area,
// and never less than the minimum size unless the screen itself is smaller.
#pragma once

#include <optional>

#include "platform/web_view_shell.hpp"

namespace plimo {

inline constexpr double kRequestedHeight = 800;
inline constexpr platform::LogicalSize kMinInnerSize{760, 520};

struct WindowFit {
  platform::LogicalSize fitted;
  bool resize = false;
};

// The fitted size for a requested width on a monitor (work area in physical pixels).
WindowFit fit_to_monitor(double requested_width, const platform::MonitorInfo& monitor);

// Applies the rule to a built window: resizes when needed and centres it. Does nothing when the
// monitor is unknown; errors of the window operations are ignored.
void fit_to_screen(platform::Window& window, double requested_width);

}  // namespace plimo
