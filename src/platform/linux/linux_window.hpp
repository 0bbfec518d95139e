// One shell window: a GtkWindow holding a WebKitWebView, its hooks and its window events. Its
// operations may be called from any thread and run on the UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/invoke_channel.hpp"
#include "platform/linux/ui_thread.hpp"
#include "platform/window.hpp"

namespace plimo::linux_backend {

class LinuxWindow : public platform::Window, public std::enable_shared_from_this<LinuxWindow> {
 public:
  struct Environment {
    std::shared_ptr<UiThread> ui;
    WebKitWebContext* web_context = nullptr;
    InvokeChannel* channel = nullptr;
    std::string start_page_url;
    // Called on the UI thread when the window is gone, before the core hears of it.
    std::function<void(const std::string& label)> forget;
  };

  // UI thread. Builds, shows and starts loading the window.
  static std::shared_ptr<LinuxWindow> create(platform::WindowSpec spec, const Environment& env);
  ~LinuxWindow() override = default;

  const std::string& label() const override { return spec_.label; }
  std::optional<std::string> current_url() override;
  void evaluate_script(std::string script) override;
  bool navigate(const std::string& url) override;
  std::optional<platform::MonitorInfo> current_monitor() override;
  bool set_inner_size(platform::LogicalSize size) override;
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
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  const platform::WindowSpec spec_;
  const Environment env_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The size last asked for: a resize takes effect only after the window manager answers, and
  // centring right after it must use the new size.
  std::optional<platform::LogicalSize> requested_size_;
};

}  // namespace plimo::linux_backend
