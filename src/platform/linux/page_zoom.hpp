// A window's page zoom: the zoom keys and Ctrl + wheel, in the steps of zoom_steps.hpp. It lasts
// as long as the window; the program keeps no settings, and every window starts at 100 %.
#pragma once

#include <webkit2/webkit2.h>

namespace plimo::linux_backend {

enum class ZoomChange { In, Out, Reset };

// UI thread, once per view: Ctrl + wheel zooms instead of reaching the page.
void zoom_with_wheel(WebKitWebView* view);

void change_zoom(WebKitWebView* view, ZoomChange change);

}  // namespace plimo::linux_backend
