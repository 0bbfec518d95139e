// The zoom levels the user steps through with the keyboard and the wheel: whole tens of percent
// from 30 % to 300 %, as browsers offer. Toolkit-free.
#pragma once

namespace plimo::linux_backend {

inline constexpr double kZoomReset = 1.0;

// The next level up or down from `current`. A level between two steps (none of ours, but the
// engine keeps a double) moves to the neighbouring step, never past it; at either end it stays.
double zoom_step_in(double current);
double zoom_step_out(double current);

}  // namespace plimo::linux_backend
