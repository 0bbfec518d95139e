/*
 * Builds a search bar under a web view and keeps its match label in step with WebKit's find
 * controller. Signals of the entry and the buttons arrive with the bar widget, whose attached
 * record leads to the view, the entry, the label and the counter. Searching, stepping and closing
 * each drive the controller, update the counter and then rewrite the label. The total comes back
 * later by signal, so the label is blank between a new search and its count. with_find_bar has to
 * run for a view before open_find_bar has an effect on it.
 */
#include "platform/linux/find_bar.hpp"

#include <string>

#include "platform/linux/find_count.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kBarKey = "plimo-find-bar";
constexpr auto kOptions = static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);

// Owned by the bar widget and gone with it; the view outlives neither, as both sit in one window.
struct FindBar {
  WebKitWebView* view;
  GtkWidget* bar;
  GtkWidget* entry;
  GtkWidget* count;
  FindCount position;
};

FindBar* bar_of(gpointer widget) { return static_cast<FindBar*>(g_object_get_data(G_OBJECT(widget), kBarKey)); }

WebKitFindController* controller_of(const FindBar& bar) { return webkit_web_view_get_find_controller(bar.view); }

void show_count(FindBar& bar) { gtk_label_set_text(GTK_LABEL(bar.count), bar.position.text().c_str()); }

void search(FindBar& bar) {
  const std::string text = gtk_entry_get_text(GTK_ENTRY(bar.entry));
  WebKitFindController* controller = controller_of(bar);
  if (text.empty()) {
    webkit_find_controller_search_finish(controller);
    bar.position.cleared();
  } else {
    // Forgets the old count before asking for a new one, so the previous text's total is not shown
    // for this text; on_counted fills it in.
    bar.position.searched();
    // Counting and searching are separate requests: this one yields the total, the next highlights
    // the matches. Both take the same text and options, so that the number fits what is
    // highlighted.
    webkit_find_controller_count_matches(controller, text.c_str(), kOptions, FindCount::kMaxCounted);
    webkit_find_controller_search(controller, text.c_str(), kOptions, FindCount::kMaxCounted);
  }
  show_count(bar);
}

void step(FindBar& bar, bool forward) {
  // With no text there is no search to move through, and the counter must not move by itself.
  if (*gtk_entry_get_text(GTK_ENTRY(bar.entry)) == '\0') return;
  WebKitFindController* controller = controller_of(bar);
  if (forward) {
    webkit_find_controller_search_next(controller);
    // Mirrors the engine's wrap: with 3 matches, index 2 goes to (2 + 1) % 3 = 0, the first match
    // again.
    bar.position.moved_next();
  } else {
    webkit_find_controller_search_previous(controller);
    // Backwards from the first of 3 matches, (0 + 3 - 1) % 3 = 2 is the last; adding the total
    // first keeps the unsigned value from going below zero.
    bar.position.moved_previous();
  }
  show_count(bar);
}

// The entry keeps its text while the counter is cleared. That blank counter is how open_find_bar
// knows to search for the old text again.
void close_bar(FindBar& bar) {
  webkit_find_controller_search_finish(controller_of(bar));
  bar.position.cleared();
  show_count(bar);
  gtk_widget_hide(bar.bar);
  gtk_widget_grab_focus(GTK_WIDGET(bar.view));
}

// A total of 1000 is still shown as a number; from 1001 on, the label says only that there are too
// many.
void on_counted(WebKitFindController*, guint matches, gpointer widget) {
  FindBar* bar = bar_of(widget);
  bar->position.counted(matches);
  show_count(*bar);
}

// Enter goes to the next match and Shift+Enter to the previous one, as in a browser's bar.
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer widget) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
  step(*bar_of(widget), (event->state & GDK_SHIFT_MASK) == 0);
  // TRUE ends the handling of this key, so the entry does not act on Enter as well.
  return TRUE;
}

GtkWidget* icon_button(const char* icon, const char* tooltip, GCallback clicked, GtkWidget* widget) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  // A click leaves the keyboard focus in the entry, so Enter goes on stepping afterwards.
  gtk_widget_set_can_focus(button, FALSE);
  // Swapped, so the handler gets the bar widget as its first argument instead of the button.
  g_signal_connect_object(button, "clicked", clicked, widget, G_CONNECT_SWAPPED);
  return button;
}

}  // namespace

GtkWidget* with_find_bar(WebKitWebView* view) {
  GtkWidget* widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(widget), 4);
  auto* bar = new FindBar{view, widget, gtk_search_entry_new(), gtk_label_new(""), {}};
  g_object_set_data_full(G_OBJECT(widget), kBarKey, bar, [](gpointer data) { delete static_cast<FindBar*>(data); });
  gtk_entry_set_placeholder_text(GTK_ENTRY(bar->entry), "在页面中查找");
  gtk_entry_set_width_chars(GTK_ENTRY(bar->entry), 28);

  g_signal_connect_object(bar->entry, "search-changed", G_CALLBACK(+[](GtkWidget* w) { search(*bar_of(w)); }), widget,
                          G_CONNECT_SWAPPED);
  g_signal_connect_object(bar->entry, "key-press-event", G_CALLBACK(on_entry_key), widget, GConnectFlags{});
  g_signal_connect_object(bar->entry, "next-match", G_CALLBACK(+[](GtkWidget* w) { step(*bar_of(w), true); }), widget,
                          G_CONNECT_SWAPPED);
  g_signal_connect_object(bar->entry, "previous-match", G_CALLBACK(+[](GtkWidget* w) { step(*bar_of(w), false); }),
                          widget, G_CONNECT_SWAPPED);
  g_signal_connect_object(bar->entry, "stop-search", G_CALLBACK(+[](GtkWidget* w) { close_bar(*bar_of(w)); }), widget,
                          G_CONNECT_SWAPPED);
  // The controller belongs to the view, not to the bar. Tying the connection to the bar widget
  // removes the handler with it, so a late count cannot reach a deleted record.
  g_signal_connect_object(webkit_web_view_get_find_controller(view), "counted-matches", G_CALLBACK(on_counted), widget,
                          GConnectFlags{});

  gtk_box_pack_start(GTK_BOX(widget), bar->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(widget),
                     icon_button("go-up-symbolic", "上一项",
                                 G_CALLBACK(+[](GtkWidget* w) { step(*bar_of(w), false); }), widget),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(widget),
                     icon_button("go-down-symbolic", "下一项",
                                 G_CALLBACK(+[](GtkWidget* w) { step(*bar_of(w), true); }), widget),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(widget), bar->count, FALSE, FALSE, 6);
  gtk_box_pack_end(GTK_BOX(widget),
                   icon_button("window-close-symbolic", "关闭查找",
                               G_CALLBACK(+[](GtkWidget* w) { close_bar(*bar_of(w)); }), widget),
                   FALSE, FALSE, 0);
  // The window shows everything it holds at once; the bar waits for Ctrl+F.
  gtk_widget_show_all(widget);
  // Set only after the call above, which would otherwise skip the bar and leave its children
  // hidden. From here on a show_all on the window passes the bar by.
  gtk_widget_set_no_show_all(widget, TRUE);
  gtk_widget_hide(widget);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The page takes all spare height, and the bar below it only what it needs.
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), widget, FALSE, FALSE, 0);
  // A second pointer to the record, for open_find_bar, which is given the view alone. It has no
  // destroy function, as the bar widget already deletes the record.
  g_object_set_data(G_OBJECT(view), kBarKey, bar);
  return box;
}

void open_find_bar(WebKitWebView* view) {
  auto* bar = static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), kBarKey));
  if (bar == nullptr) return;
  gtk_widget_show(bar->bar);
  gtk_widget_grab_focus(bar->entry);  // selects the text, so typing replaces it
  // Reopened over an old text: show its matches again.
  if (bar->position.text().empty()) search(*bar);
}

}  // namespace plimo::linux_backend
