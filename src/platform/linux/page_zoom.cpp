#include "platform/linux/page_zoom.hpp"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/linux/zoom_steps.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kWheelKey = "plimo-zoom-wheel";

// A touchpad sends smooth deltas of a fraction of a notch; a step is taken per whole notch, and
// what is left over waits for the next event, in the same direction.
struct Wheel {
  double pending = 0;
};

gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  auto* wheel = static_cast<Wheel*>(g_object_get_data(G_OBJECT(widget), kWheelKey));
  double notches = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: notches = -1; break;
    case GDK_SCROLL_DOWN: notches = 1; break;
    case GDK_SCROLL_SMOOTH:
      if (std::signbit(wheel->pending) != std::signbit(event->delta_y)) wheel->pending = 0;
      wheel->pending += event->delta_y;
      notches = std::trunc(wheel->pending);
      wheel->pending -= notches;
      break;
    default: return TRUE;  // sideways with Ctrl: neither zoom nor scroll
  }
  for (; notches <= -1; ++notches) change_zoom(view, ZoomChange::In);
  for (; notches >= 1; --notches) change_zoom(view, ZoomChange::Out);
  return TRUE;
}

}  // namespace

void zoom_with_wheel(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kWheelKey, new Wheel, [](gpointer data) { delete static_cast<Wheel*>(data); });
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
