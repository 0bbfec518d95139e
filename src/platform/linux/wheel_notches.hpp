// Whole notches of a scroll wheel from the toolkit's smooth deltas. Toolkit-free.
//
// A touchpad sends fractions of a notch; what is left over waits for the next delta in the same
// direction. A mouse wheel's notch is 1.0 under X11, but GTK 3 under Wayland reports it as 1.5
// (the compositor's 15 degrees over ten): counted as 1.0 there, two notches zoomed three steps.
#pragma once

namespace plimo::linux_backend {

// The smooth delta of one notch of a mouse wheel.
inline constexpr double kX11WheelNotch = 1.0;
inline constexpr double kWaylandWheelNotch = 1.5;

class WheelNotches {
 public:
  // The whole notches that `delta` completes (negative: up), `notch` being the delta of one.
  int take(double delta, double notch);

 private:
  double pending_ = 0;
};

}  // namespace plimo::linux_backend
