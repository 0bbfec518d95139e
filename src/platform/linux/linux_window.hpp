// One shell window: a GtkWindow holding a WebKitWebView, its hooks and its window events. Its
// operations may be called from any thread and run on the UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/invoke_channel.hpp"
#include "platform/linux/permission_prompts.hpp"
#include "platform/linux/ui_thread.hpp"
#include "platform/linux/view_preparation.hpp"
#include "platform/window.hpp"

namespace plimo::linux_backend {

class LinuxWindow : public platform::Window, public std::enable_shared_from_this<LinuxWindow> {
 public:
  struct Environment {
    std::shared_ptr<UiThread> ui;
    WebKitWebContext* web_context = nullptr;
    // The main window's view while there is one: every other window's view shares its web
    // process, which costs a fraction of a process of its own.
    WebKitWebView* related_view = nullptr;
    InvokeChannel* channel = nullptr;
    std::string start_page_url;
    ViewPreparation prepare_view;
    // The user's answers to the pages' permission requests, shared by every window.
    PermissionPrompts* prompts = nullptr;
    // The window icon, or none.
    GdkPixbuf* icon = nullptr;
    // Called on the UI thread when the window is gone, before the core hears of it.
    std::function<void(const std::string& label)> forget;
  };

  // UI thread. Builds, shows and starts loading the window.
  static std::shared_ptr<LinuxWindow> create(platform::WindowSpec spec, const Environment& env);
  ~LinuxWindow() override = default;

  const std::string& label() const override { return spec_.label; }
  std::optional<std::string> current_url() override;
  void deliver_to_page(std::string message_json) override;
  bool navigate(const std::string& url) override;
  bool navigate_to_start_page(const std::string& fragment) override;
  bool replace_page_process(const std::string& url) override;
  std::optional<platform::MonitorInfo> current_monitor() override;
  bool set_inner_size(platform::LogicalSize size) override;
  bool set_min_inner_size(platform::LogicalSize size) override;
  bool center() override;
  bool show() override;
  bool hide() override;
  bool unminimize() override;
  bool set_focus() override;
  bool request_close() override;

  // UI thread only.
  WebKitWebView* web_view() const { return view_; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  const platform::WebViewHooks& hooks() const { return spec_.hooks; }
  // Stops delivering signals to this object; the widgets stay as they are.
  void detach();
  // Any thread: the address the document shown now was loaded from; null while there is none.
  std::shared_ptr<const std::string> page_url() const;
  // UI thread: hands the page, in order, the events other threads have queued.
  void settle_events();

 private:
  LinuxWindow(platform::WindowSpec spec, Environment env)
      : spec_(std::move(spec)), env_(std::move(env)) {}
  void build();
  // Runs `operation` on the UI thread while the window exists; false once it is gone.
  template <class Operation>
  bool on_ui(Operation operation);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                 gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  void set_page_url(const char* uri);
  void deliver_here(const std::string& message_json);
  // UI thread: a load the shell itself asked for.
  void load_here(const std::string& url);
  void watch_shell_load(const std::string& url);
  void stop_watching_shell_load();
  static constexpr guint kShellLoadStartSeconds = 5;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  const platform::WindowSpec spec_;
  const Environment env_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The size last asked for: a resize takes effect only after the window manager answers, and
  // centring right after it must use the new size.
  std::optional<platform::LogicalSize> requested_size_;

  // Set when a document commits, so that other threads read it without a trip to the UI thread.
  // The web view's own address is no use here: it moves to a load as soon as the load is asked
  // for, while the old document is still there and still running.
  mutable std::mutex page_mutex_;
  std::shared_ptr<const std::string> page_url_;
  // UI thread: a load the shell asked for is under way, which the page's beforeunload must not
  // hold up.
  bool shell_load_pending_ = false;
  // UI thread: the timeout that notices a load of the shell's that never started; 0 for none.
  guint shell_load_watch_ = 0;
  std::atomic<unsigned> start_page_loads_{0};
  // UI thread: this window has ended the web process it shares with the others.
  bool ending_own_process_ = false;

  // Events from other threads wait here in order; one posted task delivers them all.
  std::mutex events_mutex_;
  std::vector<std::string> queued_events_;
  bool settle_posted_ = false;
};

}  // namespace plimo::linux_backend
