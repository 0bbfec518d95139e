// bare_window: the least a GTK 3 + WebKitGTK 4.1 program does to show the shell's start page, the
// baseline of the start-up and memory figures.
//
//   bare_window --home URL [--cert PEM] [--windows N]
//
// One GtkWindow with one WebKitWebView in the default web context, the size of the shell's main
// window (1200 x 800) and centred on the monitor's work area as the shell centres it, so that
// paint_watch looks at the same patch of the page. The page is the start page's own bytes (the
// file the shell packs, built into this program uncompressed) served under the shell's asset
// scheme and address, so it runs in the same origin with the same markup, style and script. One
// document-start script sets `window.__plimoHome`, the only global the page reads, so the page
// does what it does in the shell: it probes the home URL and waits there while the probe is held.
// The bench server's certificate (`--cert`) is trusted for the home URL's host right after the
// web context is made, where the shell's test build trusts its extra CA file too.
// `--windows N`: once the main view has the home URL's page, N more windows show it at "#/w/<i>",
// each a view related to the main one with a user content manager of its own, as the shell makes
// its content windows: the baseline of the memory per content window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace plimo::embedded {
extern const unsigned char bare_start_page[];
extern const std::size_t bare_start_page_size;
}  // namespace plimo::embedded

namespace {

void serve_start_page(WebKitURISchemeRequest* request, gpointer) {
  if (std::string(webkit_uri_scheme_request_get_path(request)) != "/index.html") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(plimo::embedded::bare_start_page,
                                                             static_cast<gssize>(plimo::embedded::bare_start_page_size),
                                                             nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(plimo::embedded::bare_start_page_size),
                                   "text/html");
  g_object_unref(stream);
}

std::string js_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct ExtraWindows {
  int count = 0;
  std::string home;
};

void open_related_windows(WebKitWebView* main_view, WebKitLoadEvent event, gpointer data) {
  auto* extra = static_cast<ExtraWindows*>(data);
  const char* uri = webkit_web_view_get_uri(main_view);
  if (event != WEBKIT_LOAD_FINISHED || uri == nullptr || !g_str_has_prefix(uri, "https:")) return;
  g_signal_handlers_disconnect_by_func(main_view, reinterpret_cast<gpointer>(open_related_windows), data);
  for (int i = 0; i < extra->count; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_view,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, (extra->home + "#/w/" + std::to_string(i)).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string home;
  std::string cert;
  ExtraWindows extra;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--home") home = argv[i + 1];
    else if (arg == "--cert") cert = argv[i + 1];
    else if (arg == "--windows") extra.count = std::atoi(argv[i + 1]);
  }
  if (home.empty()) {
    std::fprintf(stderr, "usage: bare_window --home URL [--cert PEM]\n");
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "plimo-app", serve_start_page, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "plimo-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              "plimo-app");

  if (!cert.empty()) {
    // The probe is a sub-resource fetch, which gets no TLS-error signal: trust comes first.
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert.c_str(), nullptr);
    if (certificate != nullptr) {
      GUri* uri = g_uri_parse(home.c_str(), G_URI_FLAGS_NONE, nullptr);
      if (uri != nullptr) {
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, g_uri_get_host(uri));
        g_uri_unref(uri);
      }
      g_object_unref(certificate);
    }
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = "window.__plimoHome = " + js_string(home) + ";";
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Plimo");
  const int width = 1200, height = 800;
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (monitor == nullptr) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  if (monitor != nullptr) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  extra.home = home;
  if (extra.count > 0) g_signal_connect(view, "load-changed", G_CALLBACK(open_related_windows), &extra);
  webkit_web_view_load_uri(view, "plimo-app://localhost/index.html");
  gtk_main();
  return 0;
}
