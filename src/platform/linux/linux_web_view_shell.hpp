// The web-view shell on GTK 3 and WebKitGTK 4.1: one web context, windows with web views, the
// invoke channel with its access control, custom schemes, the tray and the GTK main loop.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/diagnostics.hpp"
#include "platform/linux/access_control.hpp"
#include "platform/linux/invoke_channel.hpp"
#include "platform/linux/linux_window.hpp"
#include "platform/linux/loopback_listener.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/ui_thread.hpp"
#include "platform/web_view_shell.hpp"

namespace plimo::linux_backend {

class LinuxWebViewShell : public platform::WebViewShell {
 public:
  // On the thread that will run the GTK main loop, after gtk_init.
  explicit LinuxWebViewShell(Diagnostics& diagnostics);
  ~LinuxWebViewShell() override;
  LinuxWebViewShell(const LinuxWebViewShell&) = delete;
  LinuxWebViewShell& operator=(const LinuxWebViewShell&) = delete;

  void register_scheme(const std::string& scheme, platform::SchemeHandler handler) override;
  void register_command(const std::string& name, platform::CommandHandler handler) override;
  void set_setup(std::function<std::string()> setup) override { setup_ = std::move(setup); }
  std::string build(const platform::AppDescription& app) override;
  int run() override;

  std::string add_permission_set(const platform::PermissionSet& set) override;
  platform::CreatedWindow create_window(platform::WindowSpec spec) override;
  std::shared_ptr<platform::Window> find_window(std::string_view label) override;
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  void exit(int status) override;
  std::string create_tray(platform::TraySpec spec) override;

  std::string local_asset_host() const override;
  std::string local_asset_scheme() const override;
  std::string invoke_function_source() const override;
  std::string platform_name() const override { return "linux"; }
  std::string scheme_src_prefix(const std::string& scheme) override;

 private:
  platform::CreatedWindow create_window_here(platform::WindowSpec spec);
  std::string create_tray_here(platform::TraySpec spec);
  std::shared_ptr<LinuxWindow> window_of_view(WebKitWebView* view);
  void trust_extra_certificates();
  // The prefix of a scheme served by a loopback HTTPS listener, or the scheme's own when the
  // listener cannot start.
  std::string start_listener(const std::string& scheme);
  void stop_listeners();
  // Diagnostic lines composed before set-up has told the diagnostics where to write are held
  // until it has.
  void note(std::string line);
  void release_notes();

  Diagnostics& diagnostics_;
  std::shared_ptr<UiThread> ui_;
  AccessControl access_;
  InvokeChannel channel_;
  std::vector<std::pair<std::string, platform::SchemeHandler>> schemes_;
  // Kept after build() for the listeners, which answer with the same handlers.
  std::map<std::string, platform::SchemeHandler, std::less<>> scheme_handlers_;
  std::function<std::string()> setup_;
  std::string app_identifier_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::unique_ptr<Tray> tray_;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> windows_;

  std::mutex listeners_mutex_;
  std::map<std::string, std::string, std::less<>> src_prefixes_;
  std::vector<std::unique_ptr<LoopbackListener>> listeners_;

  std::mutex notes_mutex_;
  std::vector<std::string> held_notes_;
  bool notes_released_ = false;

  std::atomic<int> exit_status_{0};
  std::atomic<bool> exit_requested_{false};
};

}  // namespace plimo::linux_backend
