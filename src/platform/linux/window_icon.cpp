/*
 * Packs an RGBA pixbuf into one array of longs and replaces the X11 window's icon property with
 * it; a pixbuf of any other layout is ignored.
 */
#include "platform/linux/window_icon.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace plimo::linux_backend {

void set_window_icon(GtkWindow* window, GdkPixbuf* icon) {
  if (icon == nullptr || gdk_pixbuf_get_n_channels(icon) != 4 || gdk_pixbuf_get_bits_per_sample(icon) != 8) return;
  // The X window exists only once the widget is realized; before that there is no GdkWindow to
  // carry the property.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return;
  const int width = gdk_pixbuf_get_width(icon);
  const int height = gdk_pixbuf_get_height(icon);
  // Rows may be padded, so the stride can exceed width * 4.
  const int stride = gdk_pixbuf_get_rowstride(icon);
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  // Width, height, then one unpremultiplied ARGB value per pixel; Xlib takes 32-bit items as longs.
  std::vector<unsigned long> data;
  data.reserve(2 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  data.push_back(static_cast<unsigned long>(width));
  data.push_back(static_cast<unsigned long>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      // Widened before shifting, since 255 << 24 overflows an int. Bytes 11 22 33 FF (hex) become
      // FF112233.
      data.push_back(static_cast<unsigned long>(p[3]) << 24 | static_cast<unsigned long>(p[0]) << 16 |
                     static_cast<unsigned long>(p[1]) << 8 | static_cast<unsigned long>(p[2]));
    }
  }
  GdkDisplay* display = gdk_window_get_display(surface);
  // The length counts items, not bytes: a 2 x 2 icon passes 6.
  XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(surface),
                  gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

}  // namespace plimo::linux_backend
