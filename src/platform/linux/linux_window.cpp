#include "platform/linux/linux_window.hpp"

#include "platform/linux/automation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/linux/find_bar.hpp"
#include "platform/linux/page_printing.hpp"
#include "platform/linux/page_zoom.hpp"
#include "platform/linux/window_icon.hpp"
#include "platform/linux/window_keys.hpp"
#include "platform/linux/permission_requests.hpp"

namespace plimo::linux_backend {
namespace {

int to_pixels(double logical) { return static_cast<int>(std::lround(std::max(logical, 1.0))); }

// Hooks are core code called from GTK's C frames, which an exception must not cross.
template <class Hook>
void guarded(Hook hook) {
  try {
    hook();
  } catch (...) {
  }
}

template <class Hook, class Fallback>
auto guarded(Hook hook, Fallback fallback) -> decltype(hook()) {
  try {
    return hook();
  } catch (...) {
    return fallback;
  }
}

std::string request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr ? uri : "";
}

// In application pixels, as every size GTK 3 takes.
void set_min_size_hint(GtkWindow* window, platform::LogicalSize size) {
  GdkGeometry geometry{};
  geometry.min_width = to_pixels(size.width);
  geometry.min_height = to_pixels(size.height);
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

GdkMonitor* monitor_of(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr) {
    gtk_widget_realize(window);
    surface = gtk_widget_get_window(window);
  }
  if (surface == nullptr) return nullptr;
  return gdk_display_get_monitor_at_window(gtk_widget_get_display(window), surface);
}

}  // namespace

std::shared_ptr<LinuxWindow> LinuxWindow::create(platform::WindowSpec spec, const Environment& env) {
  std::shared_ptr<LinuxWindow> window(new LinuxWindow(std::move(spec), env));
  window->build();
  return window;
}

void LinuxWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_window, spec_.title.c_str());
  gtk_window_set_default_size(gtk_window, to_pixels(spec_.inner_size.width),
                              to_pixels(spec_.inner_size.height));
  if (spec_.min_inner_size.width > 0 || spec_.min_inner_size.height > 0) set_min_size_hint(gtk_window, spec_.min_inner_size);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (!spec_.init_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        spec_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  // A related view keeps the user content manager it is given (the window's own label rides on
  // it); only the process and the network session come from the main window's view.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", env_.web_context,
                                       "related-view", env_.related_view,
                                       "user-content-manager", manager, "is-controlled-by-automation",
                                       automation_allowed() ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  // After the window's own scripts: the channel's last document-start script depends on them.
  env_.channel->attach(view_,
                       {
                           .label = spec_.label,
                           .settle_events =
                               [weak = weak_from_this()] {
                                 if (auto self = weak.lock()) self->settle_events();
                               },
                       },
                       spec_.bridge_admission);
  // Every request for a new window reaches the new-window hook, which never lets the web view
  // open one itself; the engine's popup blocker would drop those made outside a user gesture
  // (a window.open after an await) before the hook could route them.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_),
                                                                TRUE);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  watch_permission_requests(*this, *env_.prompts);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  close_on_driver_request(view_, window_);

  gtk_container_add(GTK_CONTAINER(window_), with_find_bar(view_));
  zoom_with_wheel(view_);
  print_on_page_request(view_);
  if (env_.prepare_view) env_.prepare_view(gtk_window, view_, spec_.label);
  set_window_icon(gtk_window, env_.icon);
  gtk_widget_show_all(window_);

  const auto* url = std::get_if<std::string>(&spec_.location);
  webkit_web_view_load_uri(view_, url != nullptr ? url->c_str() : env_.start_page_url.c_str());
}

void LinuxWindow::detach() {
  stop_watching_shell_load();
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

// WebKitGTK 2.50 tells navigation decisions of frames apart from those of the top-level page by
// nothing at all: an iframe's load arrives as NAVIGATION_ACTION with the same type, no frame name
// and the same request headers (measured). So the navigation hook sees frame navigations too;
// letting them all through instead would let the top-level page go anywhere.
gboolean LinuxWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  auto keep = self->shared_from_this();
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string target = request_uri(action);
  const auto& hooks = self->spec_.hooks;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The web view never opens a window of its own; the hook decides what happens instead.
    if (hooks.new_window) guarded([&] { hooks.new_window(target); });
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto verdict = platform::NavigationDecision::Allow;
  if (hooks.navigation)
    verdict = guarded([&] { return hooks.navigation(target); },
                      platform::NavigationDecision::Cancel);
  if (verdict == platform::NavigationDecision::Cancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

// window.open() comes here without a decide-policy first.
GtkWidget* LinuxWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  auto keep = self->shared_from_this();
  const auto& hooks = self->spec_.hooks;
  if (hooks.new_window) {
    std::string target = request_uri(action);
    guarded([&] { hooks.new_window(target); });
  }
  return nullptr;
}

// A page changes only when a load commits: a load cancelled by a redirect the navigation hook
// refuses, or answered with a download, never commits and leaves the page as it was. By then the
// web view reports the address the load ended up on, after any redirects.
void LinuxWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  auto keep = self->shared_from_this();
  if (event == WEBKIT_LOAD_STARTED) self->stop_watching_shell_load();
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* current = webkit_web_view_get_uri(view);
  std::string page_url = current != nullptr ? current : "";
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->shell_load_pending_ = false;
    self->set_page_url(current);
  }
  auto phase = event == WEBKIT_LOAD_COMMITTED ? platform::LoadPhase::Committed
                                              : platform::LoadPhase::Finished;
  const auto& hooks = self->spec_.hooks;
  if (!hooks.page_load) return;
  guarded([&] { hooks.page_load(*self, page_url, phase); });
}

void LinuxWindow::set_page_url(const char* uri) {
  auto now = uri != nullptr ? std::make_shared<const std::string>(uri) : nullptr;
  std::lock_guard lock(page_mutex_);
  page_url_ = std::move(now);
}

// Returning TRUE keeps WebKit's own error page out: it would show English text at the failed
// address, as if the app were there. What the window shows instead is the core's decision.
gboolean LinuxWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                     gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  auto keep = self->shared_from_this();
  self->shell_load_pending_ = false;
  auto failure = platform::LoadFailure::Unreachable;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    // Also a load that a newer one replaced: whether one did cannot be told reliably here (the
    // web view still says "loading" for the page that stopped it), and the core leaves a page of
    // the app alone when a load of its own stops.
    failure = platform::LoadFailure::Stopped;
  } else if (error != nullptr && error->domain == WEBKIT_POLICY_ERROR) {
    // "Frame load interrupted" is also what a window.stop() gets that lands while the engine waits
    // on a policy decision for the load (measured on the way back from a page that stops every
    // load): the same error as a download, so the core's way back does not trust it.
    failure = platform::LoadFailure::NotAPage;
  }
  const auto& hooks = self->spec_.hooks;
  if (hooks.load_failed) {
    std::string url = failing_uri != nullptr ? failing_uri : "";
    std::string why = error != nullptr ? error->message : "";
    guarded([&] { hooks.load_failed(*self, url, failure, why); });
  }
  return TRUE;
}

// Nothing replaces a dead web process by itself; the view keeps its last frame until a load.
void LinuxWindow::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  auto keep = self->shared_from_this();
  self->shell_load_pending_ = false;
  self->set_page_url(nullptr);
  // An end this window asked for is followed by the load it asked for. The process is shared,
  // though: the other windows it held lost their pages to that end as much as to a crash. Only
  // the shell ends a web process through the API, and only for the window that asked.
  const bool asked_here = std::exchange(self->ending_own_process_, false);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && asked_here) return;
  const auto& hooks = self->spec_.hooks;
  if (!hooks.page_process_ended) return;
  auto end = platform::PageProcessEnd::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = platform::PageProcessEnd::OutOfMemory;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = platform::PageProcessEnd::ReplacedForAnotherWindow;
  guarded([&] { hooks.page_process_ended(*self, end); });
}

// A page's beforeunload handler may ask the user whether to leave; when the load is the shell's
// own (the way back from a page outside the app, a recovery), the shell's answer is yes.
gboolean LinuxWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
      !self->shell_load_pending_)
    return FALSE;
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

// The keys a browser gives its user (window_keys.hpp). F5 and Ctrl+R reload whatever the window
// shows: also a page that failed or whose process died.
gboolean LinuxWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  WebKitWebView* view = self->view_;
  if (view == nullptr) return FALSE;
  switch (window_key(event->keyval, static_cast<GdkModifierType>(event->state))) {
    case WindowKey::Reload: webkit_web_view_reload(view); return TRUE;
    case WindowKey::ZoomIn: change_zoom(view, ZoomChange::In); return TRUE;
    case WindowKey::ZoomOut: change_zoom(view, ZoomChange::Out); return TRUE;
    case WindowKey::ZoomReset: change_zoom(view, ZoomChange::Reset); return TRUE;
    case WindowKey::Find: open_find_bar(view); return TRUE;
    case WindowKey::Print: print_page(view); return TRUE;
    case WindowKey::Inspect:
    case WindowKey::None: return FALSE;
  }
  return FALSE;
}

std::shared_ptr<const std::string> LinuxWindow::page_url() const {
  std::lock_guard lock(page_mutex_);
  return page_url_;
}

gboolean LinuxWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  auto keep = self->shared_from_this();
  if (!self->spec_.on_event) return FALSE;
  bool handled = guarded(
      [&] { return self->spec_.on_event(*self, platform::WindowEvent::CloseRequested); }, false);
  return handled ? TRUE : FALSE;
}

void LinuxWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  auto keep = self->shared_from_this();
  self->detach();
  self->view_ = nullptr;
  self->window_ = nullptr;
  {
    std::lock_guard lock(self->page_mutex_);
    self->page_url_.reset();
  }
  // The label is free again by the time the core hears that the window is gone.
  self->env_.forget(self->spec_.label);
  if (self->spec_.on_event)
    guarded([&] { return self->spec_.on_event(*self, platform::WindowEvent::Destroyed); }, false);
}

template <class Operation>
bool LinuxWindow::on_ui(Operation operation) {
  auto result = env_.ui->call([self = shared_from_this(), operation]() mutable {
    if (self->window_ == nullptr) return false;
    return operation(*self);
  });
  return result.value_or(false);
}

std::optional<std::string> LinuxWindow::current_url() {
  auto url = page_url();
  if (!url) return std::nullopt;
  return *url;
}

void LinuxWindow::deliver_to_page(std::string message_json) {
  if (env_.ui->is_current()) {
    settle_events();
    deliver_here(message_json);
    return;
  }
  {
    std::lock_guard lock(events_mutex_);
    queued_events_.push_back(std::move(message_json));
    if (settle_posted_) return;
    settle_posted_ = true;
  }
  env_.ui->post([self = shared_from_this()] { self->settle_events(); });
}

// Called before every reply: when nothing waits, it costs a lock and no allocation.
void LinuxWindow::settle_events() {
  std::vector<std::string> scripts;
  {
    std::lock_guard lock(events_mutex_);
    scripts.swap(queued_events_);
    settle_posted_ = false;
  }
  for (const auto& message : scripts) deliver_here(message);
}

void LinuxWindow::deliver_here(const std::string& message_json) {
  if (view_ == nullptr) return;
  InvokeChannel::deliver_event(view_, message_json);
}

void LinuxWindow::load_here(const std::string& url) {
  shell_load_pending_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
  watch_shell_load(url);
}

// A page that calls window.stop() while the engine still decides whether to start a load cancels
// it without a word: the load never starts and never fails. A load of the shell's that has not
// started after a while is reported as stopped, so that the core's way back can win.
void LinuxWindow::watch_shell_load(const std::string& url) {
  stop_watching_shell_load();
  struct Watch {
    std::weak_ptr<LinuxWindow> window;
    std::string url;
  };
  shell_load_watch_ = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kShellLoadStartSeconds,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        auto self = watch->window.lock();
        if (!self) return G_SOURCE_REMOVE;
        self->shell_load_watch_ = 0;
        const auto& hooks = self->spec_.hooks;
        if (self->view_ != nullptr && hooks.load_failed)
          guarded([&] { hooks.load_failed(*self, watch->url, platform::LoadFailure::Stopped, "the load never started"); });
        return G_SOURCE_REMOVE;
      },
      new Watch{weak_from_this(), url}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

void LinuxWindow::stop_watching_shell_load() {
  if (shell_load_watch_ != 0) g_source_remove(shell_load_watch_);
  shell_load_watch_ = 0;
}

bool LinuxWindow::navigate(const std::string& url) {
  return on_ui([url](LinuxWindow& self) {
    self.load_here(url);
    return true;
  });
}

// Each of these loads asks for the start page at an address of its own: loading the address the
// window already shows with another fragment would only move within the start page shown, whose
// script has given up once it replaced itself. The asset scheme serves by path alone.
bool LinuxWindow::navigate_to_start_page(const std::string& fragment) {
  const auto load = ++start_page_loads_;
  std::string url = env_.start_page_url + "?" + std::to_string(load) + (fragment.empty() ? "" : "#" + fragment);
  return navigate(url);
}

bool LinuxWindow::replace_page_process(const std::string& url) {
  return on_ui([url](LinuxWindow& self) {
    self.ending_own_process_ = true;
    webkit_web_view_terminate_web_process(self.view_);
    self.load_here(url);
    return true;
  });
}

std::optional<platform::MonitorInfo> LinuxWindow::current_monitor() {
  auto result = env_.ui->call([self = shared_from_this()]() -> std::optional<platform::MonitorInfo> {
    if (self->window_ == nullptr) return std::nullopt;
    GdkMonitor* monitor = monitor_of(self->window_);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // GTK 3 reports the work area in logical pixels; the core wants physical ones.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return platform::MonitorInfo{static_cast<double>(area.width) * scale,
                                 static_cast<double>(area.height) * scale,
                                 static_cast<double>(scale)};
  });
  return result ? *result : std::nullopt;
}

bool LinuxWindow::set_inner_size(platform::LogicalSize size) {
  return on_ui([size](LinuxWindow& self) {
    gtk_window_resize(GTK_WINDOW(self.window_), to_pixels(size.width), to_pixels(size.height));
    self.requested_size_ = size;
    return true;
  });
}

bool LinuxWindow::set_min_inner_size(platform::LogicalSize size) {
  return on_ui([size](LinuxWindow& self) {
    set_min_size_hint(GTK_WINDOW(self.window_), size);
    return true;
  });
}

bool LinuxWindow::center() {
  return on_ui([](LinuxWindow& self) {
    GdkMonitor* monitor = monitor_of(self.window_);
    if (monitor == nullptr) return false;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    if (self.requested_size_) {
      width = to_pixels(self.requested_size_->width);
      height = to_pixels(self.requested_size_->height);
      self.requested_size_.reset();
    } else {
      gtk_window_get_size(GTK_WINDOW(self.window_), &width, &height);
    }
    gtk_window_move(GTK_WINDOW(self.window_), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return true;
  });
}

bool LinuxWindow::show() {
  return on_ui([](LinuxWindow& self) {
    gtk_widget_show(self.window_);
    return true;
  });
}

bool LinuxWindow::hide() {
  return on_ui([](LinuxWindow& self) {
    gtk_widget_hide(self.window_);
    return true;
  });
}

bool LinuxWindow::unminimize() {
  return on_ui([](LinuxWindow& self) {
    gtk_window_deiconify(GTK_WINDOW(self.window_));
    return true;
  });
}

bool LinuxWindow::set_focus() {
  return on_ui([](LinuxWindow& self) {
    gtk_window_present(GTK_WINDOW(self.window_));
    return true;
  });
}

bool LinuxWindow::request_close() {
  return on_ui([](LinuxWindow& self) {
    // The same path as the title bar's close button: delete-event first, then maybe destroy.
    gtk_window_close(GTK_WINDOW(self.window_));
    return true;
  });
}

}  // namespace plimo::linux_backend
