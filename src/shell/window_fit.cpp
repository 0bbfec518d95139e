/*
 * Converts a monitor's work area to logical units, derives a fitted size and a matching minimum
 * from it, and applies both to a window before centring it.
 */
#include "shell/window_fit.hpp"

#include <algorithm>

namespace plimo {

WindowFit fit_to_monitor(double requested_width, const platform::MonitorInfo& monitor) {
  const double w = monitor.work_area_width / monitor.scale_factor;
  const double h = monitor.work_area_height / monitor.scale_factor;
  WindowFit fit;
  // The outer max wins on small screens. For a request of 1200, w = 1280 gives max(1200, 760) =
  // 1200, while w = 700 gives max(658, 700) = 700, the full work area.
  fit.fitted.width = std::max(std::min(requested_width, 0.94 * w), std::min(w, kMinInnerSize.width));
  fit.fitted.height = std::max(std::min(kRequestedHeight, 0.94 * h - 40),
                               std::min(h - 40, kMinInnerSize.height));
  fit.resize = requested_width > fit.fitted.width || kRequestedHeight > fit.fitted.height;
  fit.minimum = {std::min(kMinInnerSize.width, fit.fitted.width), std::min(kMinInnerSize.height, fit.fitted.height)};
  return fit;
}

void fit_to_screen(platform::Window& window, double requested_width) {
  auto monitor = window.current_monitor();
  // fit_to_monitor divides by the scale factor, so a zero or negative one must stop here.
  if (!monitor || monitor->scale_factor <= 0) return;
  WindowFit fit = fit_to_monitor(requested_width, *monitor);
  // First: the toolkit holds a resize to the minimum in force.
  if (fit.minimum != kMinInnerSize) window.set_min_inner_size(fit.minimum);
  if (fit.resize) window.set_inner_size(fit.fitted);
  window.center();
}

}  // namespace plimo
