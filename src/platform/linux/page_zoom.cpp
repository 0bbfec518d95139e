/*
 * Turns Ctrl + wheel into page zoom and moves the zoom level one step at a time. Each view carries
 * its own wheel counter, which the scroll handler uses to turn smooth deltas into whole notches;
 * every notch then goes through the same step function that other callers can use directly.
 */
#include "platform/linux/page_zoom.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/linux/wheel_notches.hpp"
#include "platform/linux/zoom_steps.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kWheelKey = "plimo-zoom-wheel";

// What one notch of the wheel that sent `event` amounts to: a mouse's under Wayland differs.
double notch_of(GdkEventScroll* event) {
  GdkDevice* source = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event));
  const bool mouse = source != nullptr && gdk_device_get_source(source) == GDK_SOURCE_MOUSE;
#ifdef GDK_WINDOWING_WAYLAND
  if (mouse && GDK_IS_WAYLAND_DISPLAY(gdk_window_get_display(event->window))) return kWaylandWheelNotch;
#endif
  return kX11WheelNotch;
}

// Ctrl + wheel zooms; the plain wheel scrolls as ever.
gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  // Ctrl must be the only modifier: Ctrl+Shift + wheel still reaches the page, while Caps Lock and
  // Num Lock are outside the mask and don't matter.
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  auto* wheel = static_cast<WheelNotches*>(g_object_get_data(G_OBJECT(widget), kWheelKey));
  int notches = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: notches = -1; break;
    case GDK_SCROLL_DOWN: notches = 1; break;
    case GDK_SCROLL_SMOOTH: notches = wheel->take(event->delta_y, notch_of(event)); break;
    default: return TRUE;  // sideways with Ctrl: neither zoom nor scroll
  }
  // Negative is up, so -2 zooms in two steps; at 0 neither loop runs, yet the event is still
  // consumed.
  for (; notches <= -1; ++notches) change_zoom(view, ZoomChange::In);
  for (; notches >= 1; --notches) change_zoom(view, ZoomChange::Out);
  return TRUE;
}

}  // namespace

void zoom_with_wheel(WebKitWebView* view) {
  // Attached before the handler is connected, as on_scroll uses it without a null check; freed
  // with the view.
  g_object_set_data_full(G_OBJECT(view), kWheelKey, new WheelNotches,
                         [](gpointer data) { delete static_cast<WheelNotches*>(data); });
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
}

void change_zoom(WebKitWebView* view, ZoomChange change) {
  const double now = webkit_web_view_get_zoom_level(view);
  const double next = change == ZoomChange::In    ? zoom_step_in(now)
                      : change == ZoomChange::Out ? zoom_step_out(now)
                                                  : kZoomReset;
  if (next != now) webkit_web_view_set_zoom_level(view, next);
}

}  // namespace plimo::linux_backend
