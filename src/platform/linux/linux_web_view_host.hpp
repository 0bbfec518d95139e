// The web-view host on GTK 3 and WebKitGTK 4.1: one web context, windows with web views, the
// bridge channel, custom schemes, the tray and the GTK main loop. Toolkit types stay in the
// source file, so including this pulls in no GTK or WebKit header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "platform/linux/view_preparation.hpp"
#include "platform/web_view_host.hpp"

namespace plimo::linux_backend {

class LinuxWebViewHost : public platform::WebViewHost {
 public:
  // On the thread that will run the GTK main loop, after gtk_init. `prepare_view` runs on every
  // web view the host makes.
  explicit LinuxWebViewHost(Diagnostics& diagnostics, ViewPreparation prepare_view = {});
  ~LinuxWebViewHost() override;
  LinuxWebViewHost(const LinuxWebViewHost&) = delete;
  LinuxWebViewHost& operator=(const LinuxWebViewHost&) = delete;

  void register_scheme(const std::string& scheme, platform::SchemeHandler handler) override;
  void register_command(const std::string& name, platform::ChannelHandler handler) override;
  void set_setup(std::function<Status()> setup) override;
  Status build(const platform::AppDescription& app) override;
  int run() override;

  platform::CreatedWindow create_window(platform::WindowSpec spec) override;
  std::shared_ptr<platform::Window> find_window(std::string_view label) override;
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  void exit(int status) override;
  Status create_tray(platform::TraySpec spec) override;
  bool tray_shown() override;
  void set_reopen(std::function<void()> reopen) override;

  std::string local_asset_host() const override;
  std::string local_asset_scheme() const override;
  std::string invoke_function_source() const override;
  std::string platform_name() const override { return "linux"; }
  std::string scheme_src_prefix(const std::string& scheme) override;

 private:
  struct State;
  platform::CreatedWindow create_window_here(platform::WindowSpec spec);
  Status create_tray_here(platform::TraySpec spec);
  // Claims the app identifier on the session bus. True when another instance holds it: that one
  // has been asked to show itself and this one is to leave.
  bool hand_over_to_running_instance();
  void trust_extra_certificates(const std::string& file);
  // The prefix of a scheme served by a loopback HTTPS listener, or the scheme's own when no
  // port can be had. The listener answers once a page has loaded.
  std::string bind_listener(const std::string& scheme);
  // Runs `task` on the loop once the first page load of any window has finished (at once, if
  // one has): work that need not be done before the start page is on screen.
  void after_first_load(std::function<void()> task);
  void watch_first_load(_WebKitWebView* view);
  void serve_pending_listeners();
  // UI thread, once a certificate has been allowed.
  void watch_network_process();
  void stop_listeners();
  // Diagnostic lines composed before set-up has told the diagnostics where to write are held
  // until it has.
  void note(std::string line);
  void release_notes();

  std::unique_ptr<State> state_;
};

}  // namespace plimo::linux_backend
