#include "platform/linux/linux_web_view_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/linux/activation_token.hpp"
#include "platform/linux/automation.hpp"
#include "platform/linux/downloads.hpp"
#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/invoke_channel.hpp"
#include "platform/linux/invoke_protocol.hpp"
#include "platform/linux/linux_window.hpp"
#include "platform/linux/loopback_listener.hpp"
#include "platform/linux/network_process_watch.hpp"
#include "platform/linux/spell_checking.hpp"
#include "platform/linux/tls_allowances.hpp"
#include "platform/linux/tls_trust.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/ui_thread.hpp"
#include "platform/linux/uri_schemes.hpp"
#include "platform/linux/web_context.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kAssetScheme = "plimo-app";

GdkPixbuf* pixbuf_from_rgba(const std::uint8_t* rgba, int size) {
  const auto bytes = static_cast<gsize>(size) * static_cast<gsize>(size) * 4;
  GBytes* data = g_bytes_new(rgba, bytes);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  g_bytes_unref(data);
  return pixbuf;
}

#if GLIB_CHECK_VERSION(2, 74, 0)
constexpr GApplicationFlags kApplicationFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
constexpr GApplicationFlags kApplicationFlags = G_APPLICATION_FLAGS_NONE;
#endif

// The running instance's action that a second start asks for when it has an activation token:
// show the main window, brought forward with that token.
constexpr const char* kReopenWithToken = "reopen-with-token";

}  // namespace

struct LinuxWebViewHost::State {
  State(Diagnostics& diagnostics, ViewPreparation prepare_view)
      : diagnostics_(diagnostics), prepare_view_(std::move(prepare_view)), ui_(std::make_shared<UiThread>()),
        channel_(ui_) {}

  std::shared_ptr<LinuxWindow> window_of_view(WebKitWebView* view) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, window] : windows_)
      if (window->web_view() == view) return window;
    return nullptr;
  }

  Diagnostics& diagnostics_;
  const ViewPreparation prepare_view_;
  std::shared_ptr<UiThread> ui_;
  InvokeChannel channel_;
  std::vector<std::pair<std::string, platform::SchemeHandler>> schemes_;
  // Kept after build() for the listeners, which answer with the same handlers.
  std::map<std::string, platform::SchemeHandler, std::less<>> scheme_handlers_;
  std::function<Status()> setup_;
  std::function<void()> reopen_;
  // Holds the app identifier on the session bus while the loop runs; null without one.
  GApplication* application_ = nullptr;
  std::string app_identifier_;
  std::string start_page_url_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<TlsAllowances> allowances_;
  // Gives the allowances to each network process that replaces one that ended; UI thread only.
  std::unique_ptr<NetworkProcessWatch> network_watch_;
  GdkPixbuf* icon_ = nullptr;
  std::unique_ptr<Tray> tray_;
  PermissionPrompts prompts_;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> windows_;
  // The main window: the one made while no other was open. UI thread only.
  std::weak_ptr<LinuxWindow> first_window_;

  std::mutex listeners_mutex_;
  std::map<std::string, std::string, std::less<>> src_prefixes_;
  std::vector<std::unique_ptr<LoopbackListener>> listeners_;
  // Bound, not yet answering: their certificates and threads wait until a page has loaded.
  std::vector<std::pair<std::string, std::unique_ptr<LoopbackListener>>> pending_listeners_;

  // Work kept off the way to the first page on screen, run once a page has loaded.
  std::mutex first_load_mutex_;
  std::vector<std::function<void()>> after_first_load_;
  bool page_loaded_ = false;

  std::mutex notes_mutex_;
  std::vector<std::string> held_notes_;
  bool notes_released_ = false;

  std::atomic<int> exit_status_{0};
  std::atomic<bool> exit_requested_{false};
};

LinuxWebViewHost::LinuxWebViewHost(Diagnostics& diagnostics, ViewPreparation prepare_view)
    : state_(std::make_unique<State>(diagnostics, std::move(prepare_view))) {}

void LinuxWebViewHost::set_setup(std::function<Status()> setup) {
  state_->setup_ = std::move(setup);
}

LinuxWebViewHost::~LinuxWebViewHost() {
  stop_listeners();
  // The core that the hooks call into is gone by now: windows that still exist must not report
  // anything more. The widgets and the web context go with the process.
  std::lock_guard lock(state_->windows_mutex_);
  for (auto& [label, window] : state_->windows_) {
    if (window->web_view() != nullptr) g_signal_handlers_disconnect_by_data(window->web_view(), this);
    window->detach();
  }
  state_->windows_.clear();
  state_->tray_.reset();
  if (state_->application_ != nullptr) g_object_unref(state_->application_);
  if (state_->icon_ != nullptr) g_object_unref(state_->icon_);
}

void LinuxWebViewHost::set_reopen(std::function<void()> reopen) {
  state_->reopen_ = std::move(reopen);
}

bool LinuxWebViewHost::hand_over_to_running_instance() {
  const std::string& id = state_->app_identifier_;
  if (!g_application_id_is_valid(id.c_str())) {
    note("shell: 应用标识不能用于单实例 " + id);
    return false;
  }
  GApplication* application = g_application_new(id.c_str(), kApplicationFlags);
  GError* raw_error = nullptr;
  // Without a session bus this still succeeds, as an instance that is not unique.
  if (!g_application_register(application, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    note(std::string("shell: 单实例登记失败 ") + (error ? error->message : "?"));
    g_object_unref(application);
    return false;
  }
  if (g_application_get_is_remote(application)) {
    // The launcher's token goes along, or under Wayland the running instance could not bring its
    // window forward: a plain activation carries nothing of it.
    const std::string token = launch_activation_token();
    if (token.empty()) {
      g_application_activate(application);
    } else {
      g_action_group_activate_action(G_ACTION_GROUP(application), kReopenWithToken, g_variant_new_string(token.c_str()));
    }
    // The request is only queued on the connection; it must be on the bus before this process
    // leaves.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(application);
    return true;
  }
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* state = static_cast<State*>(data);
                     if (!state->reopen_) return;
                     try {
                       state->reopen_();
                     } catch (...) {
                       // Core code called from a GLib signal: nothing may cross the C frames.
                     }
                   }),
                   state_.get());
  GSimpleAction* reopen = g_simple_action_new(kReopenWithToken, G_VARIANT_TYPE_STRING);
  g_signal_connect(reopen, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* token, gpointer data) {
                     use_activation_token(g_variant_get_string(token, nullptr));
                     g_application_activate(G_APPLICATION(data));
                   }),
                   application);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(reopen));
  g_object_unref(reopen);
  state_->application_ = application;
  return false;
}

void LinuxWebViewHost::register_scheme(const std::string& scheme, platform::SchemeHandler handler) {
  state_->schemes_.emplace_back(scheme, std::move(handler));
}

void LinuxWebViewHost::register_command(const std::string& name, platform::ChannelHandler handler) {
  state_->channel_.register_command(name, std::move(handler));
}

Status LinuxWebViewHost::build(const platform::AppDescription& app) {
  if (state_->context_ != nullptr) return Status::failure("the application is already built");
  for (const auto& [scheme, handler] : state_->schemes_)
    if (!usable_scheme_name(scheme) || scheme == kAssetScheme)
      return Status::failure("the scheme " + scheme + " cannot be registered");

  state_->app_identifier_ = app.app_identifier;
  state_->start_page_url_ = std::string(kAssetScheme) + "://localhost" + app.start_page_path;
  // Without its extension a web process would show pages whose bridge never answers.
  const WebExtensionFolder extension = find_program_web_extension();
  if (!extension.folder) {
    std::string looked_in;
    for (const auto& folder : extension.looked_in) looked_in += (looked_in.empty() ? "" : ", ") + folder;
    return Status::failure(std::string("the web-process extension ") + invoke_protocol::kModuleFile +
                           " is in none of " + looked_in);
  }
  state_->context_ = make_web_context(app.app_identifier);
  webkit_web_context_set_web_extensions_directory(state_->context_, extension.folder->c_str());
  const std::string spelling = enable_spell_checking(state_->context_);
  note("shell: 拼写检查 " + (spelling.empty() ? std::string("没有词典") : spelling));
  state_->allowances_ = std::make_unique<TlsAllowances>(state_->context_);
  serve_automation(state_->context_, {
      .product_name = app.product_name,
      .version = app.version,
      .main_view = [state = state_.get()]() -> WebKitWebView* {
        auto main = state->first_window_.lock();
        return main ? main->web_view() : nullptr;
      },
      .note = [this](std::string line) { note(std::move(line)); },
  });
  mark_secure_and_cors_enabled(state_->context_, kAssetScheme);
  register_asset_scheme(state_->context_, kAssetScheme,
                        [assets = app.asset](std::string_view path) -> std::optional<std::string> {
                          if (!assets) return std::nullopt;
                          return assets(path);
                        });
  for (auto& [scheme, handler] : state_->schemes_) {
    state_->scheme_handlers_.emplace(scheme, handler);
    mark_secure_and_cors_enabled(state_->context_, scheme);
    register_handler_scheme(state_->context_, scheme, std::move(handler), state_->ui_);
  }
  state_->schemes_.clear();
  trust_extra_certificates(app.extra_ca_file);

  if (app.window_icon_rgba != nullptr && app.window_icon_size > 0) {
    // Each window sets it on its own (window_icon.hpp says why not through GTK).
    state_->icon_ = pixbuf_from_rgba(app.window_icon_rgba, app.window_icon_size);
  }
  watch_downloads(state_->context_, [state = state_.get()](WebKitWebView* view) { return state->window_of_view(view); });
  return {};
}

void LinuxWebViewHost::trust_extra_certificates(const std::string& file) {
  if (file.empty()) return;
  TrustOutcome outcome = trust_certificates_in(*state_->allowances_, file);
  if (!outcome.error.empty()) {
    note("shell: 额外证书用不了 " + file + ": " + outcome.error);
    return;
  }
  std::string hosts;
  for (const auto& host : outcome.hosts) hosts += (hosts.empty() ? "" : ",") + host;
  note("shell: 额外信任证书 " + (hosts.empty() ? std::string("(no host names)") : hosts));
}

int LinuxWebViewHost::run() {
  if (state_->context_ == nullptr) return 1;
  if (hand_over_to_running_instance()) {
    state_->ui_->close();
    return 0;
  }
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LinuxWebViewHost*>(data);
        Status set_up;
        try {
          if (self->state_->setup_) set_up = self->state_->setup_();
        } catch (const std::exception& e) {
          set_up = Status::failure(e.what());
        }
        self->release_notes();
        if (!set_up) self->exit(1);
        return G_SOURCE_REMOVE;
      },
      this);
  if (!state_->exit_requested_) gtk_main();
  // Nothing will run on the loop again: callers waiting for the UI thread give up.
  state_->ui_->close();
  // The handlers belong to the core, which goes away once run() has returned. A later start
  // must not hand its request to an instance that is winding down.
  stop_listeners();
  state_->reopen_ = nullptr;
  if (state_->application_ != nullptr) {
    g_object_unref(state_->application_);
    state_->application_ = nullptr;
  }
  return state_->exit_status_;
}

void LinuxWebViewHost::exit(int status) {
  state_->exit_status_ = status;
  state_->exit_requested_ = true;
  state_->ui_->run_or_post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

platform::CreatedWindow LinuxWebViewHost::create_window(platform::WindowSpec spec) {
  auto created = state_->ui_->call([this, spec = std::move(spec)]() mutable {
    return create_window_here(std::move(spec));
  });
  if (!created) return {nullptr, "the event loop has ended"};
  return std::move(*created);
}

platform::CreatedWindow LinuxWebViewHost::create_window_here(platform::WindowSpec spec) {
  if (state_->context_ == nullptr) return {nullptr, "the application is not built"};
  if (spec.label.empty()) return {nullptr, "a window needs a label"};
  {
    std::lock_guard lock(state_->windows_mutex_);
    if (state_->windows_.contains(spec.label))
      return {nullptr, "a window labelled " + spec.label + " already exists"};
  }
  auto main = state_->first_window_.lock();
  LinuxWindow::Environment env{
      .ui = state_->ui_,
      .web_context = state_->context_,
      .related_view = main ? main->web_view() : nullptr,
      .channel = &state_->channel_,
      .start_page_url = state_->start_page_url_,
      .prepare_view = state_->prepare_view_,
      .prompts = &state_->prompts_,
      .icon = state_->icon_,
      .forget =
          [this](const std::string& label) {
            std::lock_guard lock(state_->windows_mutex_);
            state_->windows_.erase(label);
          },
  };
  std::string label = spec.label;
  auto window = LinuxWindow::create(std::move(spec), env);
  {
    std::lock_guard lock(state_->windows_mutex_);
    state_->windows_.emplace(label, window);
    if (state_->windows_.size() == 1) state_->first_window_ = window;
  }
  watch_first_load(window->web_view());
  return {window, {}};
}

std::string LinuxWebViewHost::scheme_src_prefix(const std::string& scheme) {
  std::lock_guard lock(state_->listeners_mutex_);
  if (auto known = state_->src_prefixes_.find(scheme); known != state_->src_prefixes_.end()) return known->second;
  std::string prefix = bind_listener(scheme);
  state_->src_prefixes_.emplace(scheme, prefix);
  return prefix;
}

// WebKitGTK's media player does not play custom-scheme URLs, while the same bytes over https
// play and seek: pages get the scheme's resources from a loopback HTTPS listener instead, whose
// certificate is made at each start and trusted by this web context alone. Only the port is
// taken here, for the prefix; making the certificate, loading the TLS backend and starting the
// server's thread wait until a page has loaded (serve_pending_listeners), off the way to the
// start page's first paint. No page can hold an address of the listener before then, and a
// connection that came earlier would wait in the socket's queue.
std::string LinuxWebViewHost::bind_listener(const std::string& scheme) {
  const std::string own = scheme + "://localhost/";
  if (!state_->scheme_handlers_.contains(scheme) || state_->context_ == nullptr) return own;
  auto bound = LoopbackListener::bind();
  if (!bound.listener) {
    note("shell: 本机 HTTPS 监听起不来 " + scheme + ": " + bound.error + "，改用 " + own);
    return own;
  }
  std::string prefix = bound.listener->prefix();
  state_->pending_listeners_.emplace_back(scheme, std::move(bound.listener));
  after_first_load([this] {
    serve_pending_listeners();
    watch_network_process();
  });
  return prefix;
}

void LinuxWebViewHost::after_first_load(std::function<void()> task) {
  {
    std::lock_guard lock(state_->first_load_mutex_);
    if (!state_->page_loaded_) {
      state_->after_first_load_.push_back(std::move(task));
      return;
    }
  }
  // Posted even on the loop's own thread: callers may hold locks the task takes.
  UiThread::post(std::move(task));
}

void LinuxWebViewHost::watch_first_load(WebKitWebView* view) {
  {
    std::lock_guard lock(state_->first_load_mutex_);
    if (state_->page_loaded_) return;
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* self = static_cast<LinuxWebViewHost*>(data);
                     g_signal_handlers_disconnect_by_data(loaded, self);
                     {
                       std::lock_guard lock(self->state_->first_load_mutex_);
                       if (self->state_->page_loaded_) return;
                       self->state_->page_loaded_ = true;
                     }
                     // After what the loop has to do for the page on screen.
                     g_idle_add_full(G_PRIORITY_LOW, [](gpointer host) -> gboolean {
                       auto* state = static_cast<LinuxWebViewHost*>(host)->state_.get();
                       std::vector<std::function<void()>> tasks;
                       {
                         std::lock_guard lock(state->first_load_mutex_);
                         tasks.swap(state->after_first_load_);
                       }
                       for (auto& task : tasks) task();
                       return G_SOURCE_REMOVE;
                     }, self, nullptr);
                   }),
                   this);
}

void LinuxWebViewHost::serve_pending_listeners() {
  std::lock_guard lock(state_->listeners_mutex_);
  for (auto& [scheme, listener] : state_->pending_listeners_) {
    LoopbackListener::Trace trace;
#ifdef PLIMO_LISTENER_TRACE
    // Test builds: the end-to-end tests read which ranges the web view asked for.
    trace = [this, scheme](std::string line) { state_->diagnostics_.line("shell: " + scheme + " " + line); };
#endif
    // The prefix is out already: a listener that cannot serve leaves its addresses unanswered.
    if (Status serving = listener->serve(state_->scheme_handlers_.at(scheme), std::move(trace)); !serving) {
      note("shell: 本机 HTTPS 监听起不来 " + scheme + ": " + serving.error());
      continue;
    }
    state_->allowances_->allow(listener->certificate(), "127.0.0.1");
    note("shell: 本机 HTTPS 监听 " + scheme + " " + listener->prefix());
    state_->listeners_.push_back(std::move(listener));
  }
  state_->pending_listeners_.clear();
}

// WebKit keeps certificate allowances in its network process alone, and a process that replaces
// one that crashed or was killed starts without them: every cached src would fail from then on.
// Allowing a certificate has made sure a network process runs, so there is one to watch.
void LinuxWebViewHost::watch_network_process() {
  if (state_->network_watch_) return;
  state_->network_watch_ = std::make_unique<NetworkProcessWatch>(
      [state = state_.get()] { state->allowances_->allow_again(); }, [this](std::string line) { note(std::move(line)); });
  state_->network_watch_->start();
}

void LinuxWebViewHost::stop_listeners() {
  std::vector<std::unique_ptr<LoopbackListener>> stopping;
  {
    std::lock_guard lock(state_->listeners_mutex_);
    stopping.swap(state_->listeners_);
    state_->pending_listeners_.clear();
  }
  stopping.clear();
}

std::shared_ptr<platform::Window> LinuxWebViewHost::find_window(std::string_view label) {
  std::lock_guard lock(state_->windows_mutex_);
  auto it = state_->windows_.find(label);
  if (it == state_->windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<platform::Window>> LinuxWebViewHost::windows() {
  std::lock_guard lock(state_->windows_mutex_);
  std::vector<std::shared_ptr<platform::Window>> all;
  all.reserve(state_->windows_.size());
  for (const auto& [label, window] : state_->windows_) all.push_back(window);
  return all;
}

Status LinuxWebViewHost::create_tray(platform::TraySpec spec) {
  auto made = state_->ui_->call([this, spec = std::move(spec)]() mutable {
    return create_tray_here(std::move(spec));
  });
  return made ? *made : Status::failure("the event loop has ended");
}

Status LinuxWebViewHost::create_tray_here(platform::TraySpec spec) {
  if (state_->tray_) return Status::failure("the tray already exists");
  Tray::Built built = Tray::create(std::move(spec), state_->app_identifier_, state_->icon_);
  if (!built.tray) return Status::failure(built.error);
  if (!built.notice.empty()) note("shell: 托盘不可用 " + built.notice);
  state_->tray_ = std::move(built.tray);
  after_first_load([this] {
    if (!state_->tray_) return;
    state_->tray_->show([this](const std::string& error) { note("shell: 托盘不可用 " + error); });
  });
  return {};
}

bool LinuxWebViewHost::tray_shown() {
  auto shown = state_->ui_->call([this] { return state_->tray_ && state_->tray_->shown(); });
  return shown.value_or(false);
}

// Assets are served only on the shell's own scheme; no http(s) host counts as local.
std::string LinuxWebViewHost::local_asset_host() const { return {}; }
std::string LinuxWebViewHost::local_asset_scheme() const { return kAssetScheme; }

std::string LinuxWebViewHost::invoke_function_source() const {
  return InvokeChannel::page_function_source();
}

void LinuxWebViewHost::note(std::string line) {
  {
    std::lock_guard lock(state_->notes_mutex_);
    if (!state_->notes_released_) {
      state_->held_notes_.push_back(std::move(line));
      return;
    }
  }
  state_->diagnostics_.line(std::move(line));
}

void LinuxWebViewHost::release_notes() {
  std::vector<std::string> held;
  {
    std::lock_guard lock(state_->notes_mutex_);
    state_->notes_released_ = true;
    held.swap(state_->held_notes_);
  }
  for (auto& line : held) state_->diagnostics_.line(std::move(line));
}

}  // namespace plimo::linux_backend
