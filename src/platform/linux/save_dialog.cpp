/*
 * Shows GTK's native save dialog and passes the chosen path, or nothing, to the caller's callback.
 * ask() posts the work to the UI thread and does not wait for the user; the heap-allocated
 * OpenDialog carries the callback until the response signal arrives.
 */
#include "platform/linux/save_dialog.hpp"

#include <gtk/gtk.h>

#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/linux_window.hpp"
#include "platform/linux/ui_thread.hpp"

namespace plimo::linux_backend {
namespace {

struct OpenDialog {
  GtkFileChooserNative* dialog;
  platform::SaveDialog::Answer answer;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Takes back what ask() allocated, so it is freed on return; a second run with the same pointer
  // would be a double free.
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  // Stays empty on any response but accept, and also when the accepted choice has no local
  // filename.
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
    if (chosen) path = chosen.get();
  }
  g_object_unref(open->dialog);
  open->answer(std::move(path));
}

}  // namespace

void LinuxSaveDialog::ask(std::shared_ptr<platform::Window> owner, platform::SaveDialogRequest request,
                          Answer answer) {
  UiThread::post([owner = std::move(owner), request = std::move(request), answer = std::move(answer)]() mutable {
    // A null owner or another kind of window gives null, and the dialog then opens without a
    // parent and not modal.
    auto* window = dynamic_cast<LinuxWindow*>(owner.get());
    GtkWindow* parent = window ? window->gtk_window() : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request.suggested_name.c_str());
    auto* open = new OpenDialog{dialog, std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace plimo::linux_backend
