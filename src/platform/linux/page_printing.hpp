// Printing a window's page, to a printer or to a file: Ctrl+P and the page's own window.print()
// open the one GTK print dialog, modal over the window, and the window's next print starts from
// the choices made in its last one (the printer, the paper; for as long as the window lives).
#pragma once

#include <webkit2/webkit2.h>

namespace plimo::linux_backend {

// UI thread, once per view: window.print() takes the same way as print_page.
void print_on_page_request(WebKitWebView* view);

// UI thread. Returns once the dialog is closed; printing itself goes on after that.
void print_page(WebKitWebView* view);

}  // namespace plimo::linux_backend
