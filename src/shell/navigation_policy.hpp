// What happens when a window's page navigates, asks for a new window or downloads: the window stays
// on the web application, other sites go to the system browser.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/addresses.hpp"
#include "base/diagnostics.hpp"
#include "base/thread_pool.hpp"
#include "platform/desktop.hpp"
#include "platform/web_view_host.hpp"

namespace plimo {

class WindowManager;

// Key of the content window a new-window request for `target` opens: "route:" and the URL's
// text in lower-case hexadecimal.
std::string new_window_key(const std::string& target);
// "#" and the fragment, "#/" without one.
std::string new_window_route(const Url& target);

class NavigationPolicy {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Addresses handed to the system at once, at most; then one more per kHandOffInterval. A page
  // that hands out addresses faster (script, no user gesture) has the rest dropped.
  static constexpr int kHandOffBurst = 5;
  static constexpr std::chrono::milliseconds kHandOffInterval{1000};

  // Content windows for new-window requests are opened on `blocking`.
  NavigationPolicy(const Addresses& addresses, WindowManager& windows, ThreadPool& blocking,
                   platform::Desktop& desktop, Diagnostics& diagnostics, std::string storage_link_suffix,
                   Clock clock = std::chrono::steady_clock::now);

  // The navigation, new-window and download hooks of one window; the download table is the
  // window's own.
  platform::WebViewHooks hooks_for(const std::string& label);

  platform::NavigationDecision on_navigation(const std::string& target);
  void on_new_window(const std::string& target);
  void open_external(const std::string& url);
  bool is_signed_storage_link(const Url& url) const;

 private:
  // Destinations of the web view's own downloads per URL, oldest first.
  struct DownloadTable {
    std::mutex mutex;
    std::map<std::string, std::deque<std::string>> destinations;
  };
  void on_download_finished(DownloadTable& table, const std::string& url, bool succeeded);
  // Takes one hand-off from the allowance; false when there is none left now.
  bool may_hand_off();

  const Addresses& addresses_;
  WindowManager& windows_;
  ThreadPool& blocking_;
  platform::Desktop& desktop_;
  Diagnostics& diagnostics_;
  const std::string storage_link_suffix_;
  Clock clock_;
  std::mutex hand_off_mutex_;
  // Hand-offs allowed now, counted in kHandOffInterval steps since `hand_off_checked_`.
  double hand_off_allowance_ = kHandOffBurst;
  std::chrono::steady_clock::time_point hand_off_checked_{};
};

}  // namespace plimo
