/*
 * Runs the print dialog for a web view, either when the program asks or when the page does, and
 * keeps the chosen settings and page setup on the view itself, so the next dialog for that view
 * starts from them and they go when it does.
 */
#include "platform/linux/page_printing.hpp"

#include <gtk/gtk.h>

namespace plimo::linux_backend {
namespace {

constexpr const char* kSettingsKey = "plimo-print-settings";
constexpr const char* kPageSetupKey = "plimo-print-page-setup";

// WebKit's own answer to window.print() is the same dialog, yet starting afresh every time.
void run_dialog(WebKitWebView* view, WebKitPrintOperation* operation) {
  GObject* holder = G_OBJECT(view);
  if (auto* settings = static_cast<GtkPrintSettings*>(g_object_get_data(holder, kSettingsKey)))
    webkit_print_operation_set_print_settings(operation, settings);
  if (auto* setup = static_cast<GtkPageSetup*>(g_object_get_data(holder, kPageSetupKey)))
    webkit_print_operation_set_page_setup(operation, setup);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // A view outside any window gets some other widget, or itself, as its toplevel, so this is
  // checked before the cast.
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  if (webkit_print_operation_run_dialog(operation, parent) != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
  // The job goes on after the dialog; "finished" comes once it has, and only when it was printed.
  g_object_ref(operation);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) { g_object_unref(done); }),
                   nullptr);
  // The getter lends its object, so a reference is taken for the view; storing anew releases the
  // one kept before.
  g_object_set_data_full(holder, kSettingsKey, g_object_ref(webkit_print_operation_get_print_settings(operation)),
                         g_object_unref);
  g_object_set_data_full(holder, kPageSetupKey, g_object_ref(webkit_print_operation_get_page_setup(operation)),
                         g_object_unref);
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  run_dialog(view, operation);
  // TRUE tells WebKit the request was handled, so its own dialog does not open as well.
  return TRUE;
}

}  // namespace

void print_on_page_request(WebKitWebView* view) {
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
}

void print_page(WebKitWebView* view) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  run_dialog(view, operation);
  g_object_unref(operation);
}

}  // namespace plimo::linux_backend
