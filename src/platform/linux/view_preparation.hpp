// What a build adds to every web view of the shell beyond the shell's own behaviour (the
// developer build's tools); the production build adds nothing. Toolkit types are only named here,
// so the host's header still pulls in no GTK or WebKit header.
#pragma once

#include <functional>
#include <string>

struct _GtkWindow;
struct _WebKitWebView;

namespace plimo::linux_backend {

// UI thread, once the view sits in its window and before its first load; `label` is the window's.
using ViewPreparation = std::function<void(_GtkWindow* window, _WebKitWebView* view, const std::string& label)>;

}  // namespace plimo::linux_backend
