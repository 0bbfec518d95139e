// Find in page: a bar below the page with the text to find, previous and next, and which match of
// how many is shown. Case-insensitive, wrapping around at either end; Escape (or its close
// button) hides it, takes the highlight away and gives the page the focus back.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace plimo::linux_backend {

// UI thread, once per view: `view` and the hidden bar below it in a box, for the window to hold.
GtkWidget* with_find_bar(WebKitWebView* view);

// Shows the bar of `view` (made by with_find_bar) with its text selected, ready for typing.
void open_find_bar(WebKitWebView* view);

}  // namespace plimo::linux_backend
