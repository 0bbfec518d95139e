// An in-memory web-view host: windows record what the core asks of them, and the test plays the
// part of the page (current URL, page loads, close requests).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop.hpp"
#include "platform/known_folders.hpp"
#include "platform/web_view_host.hpp"

namespace plimo::testing {

class FakeWindow : public platform::Window {
 public:
  // Where navigate_to_start_page goes, on the fake's local asset origin.
  static constexpr const char* kStartPage = "plimo-app://localhost/index.html";

  FakeWindow(platform::WindowSpec spec, std::optional<platform::MonitorInfo> monitor,
             std::function<void(const std::string&)> destroy)
      : spec_(std::move(spec)), monitor_(monitor), destroy_(std::move(destroy)) {}

  const std::string& label() const override { return spec_.label; }
  std::optional<std::string> current_url() override;
  void deliver_to_page(std::string message_json) override;
  // Records the address and loads it at once (the page-load hook runs before this returns).
  bool navigate(const std::string& url) override;
  bool navigate_to_start_page(const std::string& fragment) override;
  bool replace_page_process(const std::string& url) override;
  std::optional<platform::MonitorInfo> current_monitor() override { return monitor_; }
  bool set_inner_size(platform::LogicalSize size) override;
  bool set_min_inner_size(platform::LogicalSize size) override;
  bool center() override;
  bool show() override;
  bool hide() override;
  bool unminimize() override;
  bool set_focus() override;
  // Like the close button: the window-event handler may keep the window, else it is destroyed.
  bool request_close() override;

  // The test's side.
  void set_url(std::optional<std::string> url);
  // A page load commits: the page-load hook runs, as the web view would call it.
  void load(const std::string& url);
  // The bridge events handed to the page so far, as JSON text and parsed.
  std::vector<std::string> delivered() const;
  std::vector<nlohmann::json> events() const;
  int replaced_processes() const;
  const platform::WindowSpec& spec() const { return spec_; }
  std::optional<platform::LogicalSize> resized_to() const;
  // The minimum size set after the window was made, if any.
  std::optional<platform::LogicalSize> minimum_set() const;
  int centred() const;
  bool visible() const;
  int focused() const;
  std::vector<std::string> navigations() const;
  bool fail_focus = false;
  // Where a load of an address ends up, as a server redirect would take it; set before use.
  std::map<std::string, std::string> redirects;
  // When false, navigations are recorded and never commit: a load still under way.
  bool loads_commit = true;
  // Runs on the delivering thread before an event is recorded; set before the window is used.
  std::function<void(const std::string& message_json)> before_delivery;

 private:
  platform::WindowSpec spec_;
  std::optional<platform::MonitorInfo> monitor_;
  std::function<void(const std::string&)> destroy_;
  mutable std::mutex mutex_;
  std::vector<std::string> navigations_;
  int focused_ = 0;
  std::optional<std::string> url_;
  std::vector<std::string> delivered_;
  int replaced_processes_ = 0;
  std::optional<platform::LogicalSize> resized_to_;
  std::optional<platform::LogicalSize> minimum_set_;
  int centred_ = 0;
  bool visible_ = true;
};

class FakeWebViewHost : public platform::WebViewHost {
 public:
  void register_scheme(const std::string& scheme, platform::SchemeHandler handler) override;
  void register_command(const std::string& name, platform::ChannelHandler handler) override;
  void set_setup(std::function<Status()> setup) override { setup_ = std::move(setup); }
  Status build(const platform::AppDescription& app) override;
  // Runs set-up the way a real loop would, then `while_running`, then returns: 1 when set-up
  // failed.
  int run() override;

  platform::CreatedWindow create_window(platform::WindowSpec spec) override;
  std::shared_ptr<platform::Window> find_window(std::string_view label) override;
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  void exit(int status) override { exit_status = status; }
  Status create_tray(platform::TraySpec spec) override;
  bool tray_shown() override { return tray_visible; }
  void set_reopen(std::function<void()> hook) override { reopen = std::move(hook); }

  std::string local_asset_host() const override { return "plimo-app.localhost"; }
  std::string local_asset_scheme() const override { return "plimo-app"; }
  std::string invoke_function_source() const override { return "window.__fakeInvoke"; }
  std::string platform_name() const override { return "linux"; }
  std::string scheme_src_prefix(const std::string& scheme) override { return "https://" + scheme + ".localhost/"; }

  // The test's side.
  std::shared_ptr<FakeWindow> window(std::string_view label);
  // Removes the window and reports its destruction to the core.
  void destroy(std::string_view label);

  std::optional<platform::MonitorInfo> monitor = platform::MonitorInfo{1920, 1040, 1};
  std::string build_error;
  std::string create_error;
  std::string tray_error;
  // Whether a host shows the tray now; a test may change it while the program runs.
  std::atomic<bool> tray_visible{true};
  // What a second start of the program asks for; the test plays that start.
  std::function<void()> reopen;
  // What happens while the loop would run, after a successful set-up.
  std::function<void()> while_running;
  // While set, window creation waits for the loop to end and then fails, as a real backend's
  // creation does when the program quits under it.
  bool hold_window_creation = false;
  // Waits until a creation is being held; false after `limit`.
  bool wait_for_held_creation(std::chrono::seconds limit = std::chrono::seconds(30));
  std::optional<int> exit_status;
  std::map<std::string, platform::SchemeHandler> schemes;
  std::map<std::string, platform::ChannelHandler> commands;
  std::optional<platform::AppDescription> built;
  std::optional<platform::TraySpec> tray;

 private:
  std::function<Status()> setup_;
  std::mutex loop_mutex_;
  std::condition_variable loop_changed_;
  bool loop_ended_ = false;
  int held_creations_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
};

class FakeDesktop : public platform::Desktop {
 public:
  void open_external(const std::string& url) override;
  void reveal(const std::string& path) override;
  void zone_mark(const std::string& path) override;
  std::vector<std::string> opened() const;
  std::vector<std::string> revealed() const;
  std::vector<std::string> marked() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> revealed_;
  std::vector<std::string> marked_;
};

class FakeKnownFolders : public platform::KnownFolders {
 public:
  explicit FakeKnownFolders(std::optional<std::string> local,
                            std::optional<std::string> downloads = std::nullopt)
      : local_(std::move(local)), downloads_(std::move(downloads)) {}
  std::optional<std::string> local_app_data() override { return local_; }
  std::optional<std::string> downloads() override { return downloads_; }

 private:
  std::optional<std::string> local_;
  std::optional<std::string> downloads_;
};

}  // namespace plimo::testing
