/*
 * Follows downloads of a web context from start to end and tells the window whose page began them.
 * The download-started handler looks up that window, hangs a record on the download object and
 * connects the later signals, three of which share the record. The destination handler picks a
 * path, the start hook runs once the file is created, and the end hook runs on "finished", with
 * the result that "failed" may have marked before it.
 */
#include "platform/linux/downloads.hpp"

#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/known_folders.hpp"

namespace plimo::linux_backend {
namespace {

// Lives as long as the download object, which may outlast its window. The weak pointer keeps a
// closed window from being held alive; handlers lock it for each report and skip the hook when it
// is gone.
struct Tracked {
  std::weak_ptr<LinuxWindow> window;
  // The URL the download was asked for, kept through redirects so start and finish pair up.
  std::string url;
  bool failed = false;
  bool finished = false;
};

Tracked* tracked(gpointer data) { return static_cast<Tracked*>(data); }

std::string path_of(const char* destination) {
  if (g_str_has_prefix(destination, "file:")) {
    GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
    if (path) return path.get();
  }
  return destination;
}

void on_created_destination(WebKitDownload*, const char* destination, gpointer data) {
  auto* download = tracked(data);
  auto window = download->window.lock();
  if (!window || !window->hooks().download_started) return;
  // An exception from the hook must not unwind through GLib's C code, which called this handler.
  try {
    window->hooks().download_started(download->url, path_of(destination));
  } catch (...) {
  }
}

void on_failed(WebKitDownload*, GError*, gpointer data) { tracked(data)->failed = true; }

// WebKit emits "finished" after "failed" as well; this is the one place that reports the end.
void on_finished(WebKitDownload*, gpointer data) {
  auto* download = tracked(data);
  if (download->finished) return;
  // Set before the hook is called, so a repeated signal cannot report the end twice.
  download->finished = true;
  auto window = download->window.lock();
  if (!window || !window->hooks().download_finished) return;
  try {
    window->hooks().download_finished(download->url, !download->failed);
  } catch (...) {
  }
}

// Where a name not yet taken in `dir` is: "name.ext", else "name (1).ext", "name (2).ext", ...
std::string free_path_in(const std::string& dir, const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  // A dot at the very start begins no extension: ".profile" is all stem, while "a.tar.gz" splits
  // into "a.tar" and ".gz".
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string stem = has_extension ? file_name.substr(0, dot) : file_name;
  const std::string extension = has_extension ? file_name.substr(dot) : "";
  std::string candidate = dir + "/" + file_name;
  for (int n = 1; n < 10000 && g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS); ++n)
    candidate = dir + "/" + stem + " (" + std::to_string(n) + ")" + extension;
  return candidate;
}

// The folder the shell's own downloads use, made when missing; an existing file is never
// overwritten. Without a folder the engine decides.
gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
  const std::optional<std::string> dir = download_folder();
  if (!dir) return FALSE;
  // Only the last part of the suggestion is kept: "a/b.txt" is saved as "b.txt" in the chosen
  // folder.
  GCharPtr base(g_path_get_basename(suggested != nullptr && *suggested != '\0' ? suggested
                                                                               : "download"));
  std::string path = free_path_in(*dir, base.get());
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return FALSE;
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& window_of = *static_cast<WindowOfView*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto window = view != nullptr ? window_of(view) : nullptr;
  // A download without a view, or whose view has no window, gets no handlers here.
  if (!window) return;
  const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  auto* state = new Tracked{window, url != nullptr ? url : "", false, false};
  // The download now owns the record and deletes it at its own end, so the handlers below can take
  // the raw pointer.
  g_object_set_data_full(G_OBJECT(download), "plimo-download", state,
                         [](gpointer p) { delete tracked(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

// The signal connection owns the heap copy of the callback and deletes it when the handler is
// removed.
void watch_downloads(WebKitWebContext* context, WindowOfView window_of) {
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                        new WindowOfView(std::move(window_of)),
                        [](gpointer data, GClosure*) { delete static_cast<WindowOfView*>(data); },
                        static_cast<GConnectFlags>(0));
}

}  // namespace plimo::linux_backend
