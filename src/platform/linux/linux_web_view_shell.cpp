/*
 * Runs the desktop application's web views under GTK: registrations are queued, build() turns them
 * into one web context, and run() drives set-up and the main loop until exit(). Calls that touch
 * widgets go through the UiThread, which yields no value once the loop has ended, so other threads
 * get an error instead of a hang. The window map, the listeners and the held notes each have a
 * mutex of their own. Schemes must be registered before build(), and build() must succeed before
 * run() or the first window.
 */
#include "platform/linux/linux_web_view_shell.hpp"

#include <gtk/gtk.h>

#include "config/app_config.hpp"
#include "platform/linux/downloads.hpp"
#include "platform/linux/tls_trust.hpp"
#include "platform/linux/uri_schemes.hpp"
#include "platform/linux/web_context.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kAssetScheme = "plimo-app";
constexpr const char* kAssetHost = "plimo-app.localhost";

std::string asset_origin_prefix() { return std::string(kAssetScheme) + "://localhost/"; }

std::string start_page_url() {
  return std::string(kAssetScheme) + "://localhost" + std::string(config::kStartPagePath);
}

// Expects size * size RGBA pixels: for size 32 that is 4096 bytes in rows of 128. g_bytes_new
// copies them, so the caller's buffer may go away; the pixbuf holds its own reference to the copy,
// and the caller owns the pixbuf.
GdkPixbuf* pixbuf_from_rgba(const std::uint8_t* rgba, int size) {
  const auto bytes = static_cast<gsize>(size) * static_cast<gsize>(size) * 4;
  GBytes* data = g_bytes_new(rgba, bytes);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  g_bytes_unref(data);
  return pixbuf;
}

}  // namespace

LinuxWebViewShell::LinuxWebViewShell(Diagnostics& diagnostics)
    : diagnostics_(diagnostics),
      ui_(std::make_shared<UiThread>()),
      access_(config::permission_catalogue(), asset_origin_prefix()),
      channel_(ui_, access_, diagnostics) {}

LinuxWebViewShell::~LinuxWebViewShell() {
  stop_listeners();
  // The core that the hooks call into is gone by now: windows that still exist must not report
  // anything more. The widgets and the web context go with the process.
  std::lock_guard lock(windows_mutex_);
  // Callers may still hold a window after the map is cleared. Detaching disconnects the signals,
  // so a later destroy cannot reach the forget callback, which captures this shell.
  for (auto& [label, window] : windows_) window->detach();
  windows_.clear();
  tray_.reset();
  if (icon_ != nullptr) g_object_unref(icon_);
}

void LinuxWebViewShell::register_scheme(const std::string& scheme, platform::SchemeHandler handler) {
  schemes_.emplace_back(scheme, std::move(handler));
}

void LinuxWebViewShell::register_command(const std::string& name, platform::CommandHandler handler) {
  channel_.register_command(name, std::move(handler));
}

std::string LinuxWebViewShell::build(const platform::AppDescription& app) {
  if (context_ != nullptr) return "the application is already built";
  // Every name is checked before anything is created: a refusal leaves context_ null and the queue
  // intact. The asset scheme is reserved for the bundled pages.
  for (const auto& [scheme, handler] : schemes_)
    if (!usable_scheme_name(scheme) || scheme == kAssetScheme)
      return "the scheme " + scheme + " cannot be registered";

  app_identifier_ = app.app_identifier;
  context_ = make_web_context(app.app_identifier);
  mark_secure_and_cors_enabled(context_, kAssetScheme);
  register_asset_scheme(context_, kAssetScheme,
                        [assets = app.asset](std::string_view path) -> std::optional<std::string> {
                          if (!assets) return std::nullopt;
                          return assets(path);
                        });
  for (auto& [scheme, handler] : schemes_) {
    // The copy for the listeners has to be taken first, since the registration below moves the
    // handler away.
    scheme_handlers_.emplace(scheme, handler);
    mark_secure_and_cors_enabled(context_, scheme);
    register_handler_scheme(context_, scheme, std::move(handler), ui_);
  }
  schemes_.clear();
  trust_extra_certificates();

  if (app.window_icon_rgba != nullptr && app.window_icon_size > 0) {
    icon_ = pixbuf_from_rgba(app.window_icon_rgba, app.window_icon_size);
    gtk_window_set_default_icon(icon_);
  }
  watch_downloads(context_, [this](WebKitWebView* view) { return window_of_view(view); });
  return {};
}

void LinuxWebViewShell::trust_extra_certificates() {
  const std::string file(config::extra_ca_file());
  if (file.empty()) return;
  // An error here is only noted and build() goes on. On success the host names are joined for the
  // note, as in "a.example,b.example".
  TrustOutcome outcome = trust_certificates_in(context_, file);
  if (!outcome.error.empty()) {
    note("shell: 额外证书用不了 " + file + ": " + outcome.error);
    return;
  }
  std::string hosts;
  for (const auto& host : outcome.hosts) hosts += (hosts.empty() ? "" : ",") + host;
  note("shell: 额外信任证书 " + (hosts.empty() ? std::string("(no host names)") : hosts));
}

int LinuxWebViewShell::run() {
  if (context_ == nullptr) return 1;
  // Set-up waits for the loop's first idle moment, so it runs on the UI thread with the loop
  // already turning. An exception is caught here because it must not cross GLib's C frames. The
  // notes are released whether set-up succeeded or not, and an error ends run() with status 1.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LinuxWebViewShell*>(data);
        std::string error;
        try {
          if (self->setup_) error = self->setup_();
        } catch (const std::exception& e) {
          error = e.what();
        }
        self->release_notes();
        if (!error.empty()) self->exit(1);
        return G_SOURCE_REMOVE;
      },
      this);
  // An exit() made before this point found no loop to quit, so the flag keeps the loop from
  // starting at all.
  if (!exit_requested_) gtk_main();
  // Nothing will run on the loop again: callers waiting for the UI thread give up.
  ui_->close();
  // The handlers belong to the core, which goes away once run() has returned.
  stop_listeners();
  return exit_status_;
}

// The status is stored before the loop is told to quit, so run() returns it; with several calls,
// the last stored status counts.
void LinuxWebViewShell::exit(int status) {
  exit_status_ = status;
  exit_requested_ = true;
  ui_->run_or_post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

std::string LinuxWebViewShell::add_permission_set(const platform::PermissionSet& set) {
  return access_.add(set);
}

platform::CreatedWindow LinuxWebViewShell::create_window(platform::WindowSpec spec) {
  auto created = ui_->call([this, spec = std::move(spec)]() mutable {
    return create_window_here(std::move(spec));
  });
  // An empty optional means the task got no result from the UI thread; a refusal by
  // create_window_here() arrives as a value with its own error.
  if (!created) return {nullptr, "the event loop has ended"};
  return std::move(*created);
}

platform::CreatedWindow LinuxWebViewShell::create_window_here(platform::WindowSpec spec) {
  if (context_ == nullptr) return {nullptr, "the application is not built"};
  if (spec.label.empty()) return {nullptr, "a window needs a label"};
  {
    // The mutex is not recursive and is let go before the window is built, so that code reached
    // during creation can look windows up. Creation happens on the UI thread alone, which keeps
    // the label free between this check and the insertion.
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(spec.label))
      return {nullptr, "a window labelled " + spec.label + " already exists"};
  }
  LinuxWindow::Environment env{
      .ui = ui_,
      .web_context = context_,
      .channel = &channel_,
      .start_page_url = start_page_url(),
      .forget =
          [this](const std::string& label) {
            // Erasing drops only the map's reference; the window's destroy handler holds another
            // until it has finished.
            std::lock_guard lock(windows_mutex_);
            windows_.erase(label);
          },
  };
  std::string label = spec.label;
  auto window = LinuxWindow::create(std::move(spec), env);
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(label, window);
  }
  return {window, {}};
}

std::string LinuxWebViewShell::scheme_src_prefix(const std::string& scheme) {
  std::lock_guard lock(listeners_mutex_);
  if (auto known = src_prefixes_.find(scheme); known != src_prefixes_.end()) return known->second;
  std::string prefix = start_listener(scheme);
  src_prefixes_.emplace(scheme, prefix);
  return prefix;
}

// WebKitGTK's media player does not play custom-scheme URLs, while the same bytes over https
// play and seek: pages get the scheme's resources from a loopback HTTPS listener instead, whose
// certificate is made at each start and trusted by this web context alone.
std::string LinuxWebViewShell::start_listener(const std::string& scheme) {
  const std::string own = scheme + "://localhost/";
  auto handler = scheme_handlers_.find(scheme);
  if (handler == scheme_handlers_.end() || context_ == nullptr) return own;

  LoopbackListener::Trace trace;
#ifdef PLIMO_LISTENER_TRACE
  // Test builds: the end-to-end tests read which ranges the web view asked for.
  trace = [this, scheme](std::string line) { diagnostics_.line("shell: " + scheme + " " + line); };
#endif
  auto started = LoopbackListener::start(handler->second, std::move(trace));
  if (!started.listener) {
    note("shell: 本机 HTTPS 监听起不来 " + scheme + ": " + started.error + "，改用 " + own);
    return own;
  }
  GTlsCertificate* certificate = started.listener->certificate();
  const bool trusted = ui_->call([this, certificate] {
                             webkit_web_context_allow_tls_certificate_for_host(context_, certificate,
                                                                              "127.0.0.1");
                             return true;
                           }).value_or(false);
  if (!trusted) {
    note("shell: 本机 HTTPS 监听无法被信任 " + scheme + "，改用 " + own);
    return own;
  }
  // The prefix is read before the listener is moved into listeners_, which keeps it running until
  // stop_listeners().
  std::string prefix = started.listener->prefix();
  note("shell: 本机 HTTPS 监听 " + scheme + " " + prefix);
  listeners_.push_back(std::move(started.listener));
  return prefix;
}

// Swapping the list out lets the listeners be destroyed without holding the mutex. A second call
// finds an empty list, so both run() and the destructor may call this.
void LinuxWebViewShell::stop_listeners() {
  std::vector<std::unique_ptr<LoopbackListener>> stopping;
  {
    std::lock_guard lock(listeners_mutex_);
    stopping.swap(listeners_);
  }
  stopping.clear();
}

std::shared_ptr<platform::Window> LinuxWebViewShell::find_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<platform::Window>> LinuxWebViewShell::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<platform::Window>> all;
  all.reserve(windows_.size());
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

// Runs on the UI thread, as web_view() requires. A view whose window is not in the map, for
// example one still being created, gives null.
std::shared_ptr<LinuxWindow> LinuxWebViewShell::window_of_view(WebKitWebView* view) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, window] : windows_)
    if (window->web_view() == view) return window;
  return nullptr;
}

std::string LinuxWebViewShell::create_tray(platform::TraySpec spec) {
  auto error = ui_->call([this, spec = std::move(spec)]() mutable {
    return create_tray_here(std::move(spec));
  });
  // Two levels of result: no value means the loop has ended, while an empty string inside means
  // success.
  return error ? *error : "the event loop has ended";
}

std::string LinuxWebViewShell::create_tray_here(platform::TraySpec spec) {
  if (tray_) return "the tray already exists";
  Tray::Built built = Tray::create(std::move(spec), app_identifier_, icon_);
  if (!built.tray) return built.error;
  // A notice does not count as failure: the tray is kept and a second request is refused. After an
  // error tray_ stays empty, so another attempt is possible.
  if (!built.notice.empty()) note("shell: 托盘不可用 " + built.notice);
  tray_ = std::move(built.tray);
  return {};
}

std::string LinuxWebViewShell::local_asset_host() const { return kAssetHost; }
std::string LinuxWebViewShell::local_asset_scheme() const { return kAssetScheme; }

std::string LinuxWebViewShell::invoke_function_source() const {
  return InvokeChannel::page_function_source();
}

void LinuxWebViewShell::note(std::string line) {
  {
    // The flag is tested and the line stored under one lock, so no line can slip into the held
    // list after release_notes() has emptied it.
    std::lock_guard lock(notes_mutex_);
    if (!notes_released_) {
      held_notes_.push_back(std::move(line));
      return;
    }
  }
  diagnostics_.line(std::move(line));
}

void LinuxWebViewShell::release_notes() {
  std::vector<std::string> held;
  {
    std::lock_guard lock(notes_mutex_);
    notes_released_ = true;
    held.swap(held_notes_);
  }
  // Written outside the lock, in the order they were noted; a line from another thread may land
  // among them.
  for (auto& line : held) diagnostics_.line(std::move(line));
}

}  // namespace plimo::linux_backend
