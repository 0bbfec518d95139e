// What happens when a window's page navigates, asks for a new window, downloads or is replaced by
// a new page: the window stays on the web application, other sites go to the system browser.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/addresses.hpp"
#include "bridge/events.hpp"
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
  // Content windows for new-window requests are opened on `blocking`.
  NavigationPolicy(const Addresses& addresses, Bridge& bridge, WindowManager& windows,
                   ThreadPool& blocking, platform::Desktop& desktop, Diagnostics& diagnostics,
                   std::string storage_link_suffix,
                   std::function<void(const std::string& label)> release_window);

  // The four hooks of one window; the download table is the window's own.
  platform::WebViewHooks hooks_for(const std::string& label);

  platform::NavigationDecision on_navigation(const std::string& target);
  void on_new_window(const std::string& target);
  void on_page_load(platform::Window& window, const std::string& url, platform::LoadPhase phase);
  void open_external(const std::string& url);
  bool is_signed_storage_link(const Url& url) const;

 private:
  // Destinations of the web view's own downloads per URL, oldest first.
  struct DownloadTable {
    std::mutex mutex;
    std::map<std::string, std::deque<std::string>> destinations;
  };
  void on_download_finished(DownloadTable& table, const std::string& url, bool succeeded);

  const Addresses& addresses_;
  Bridge& bridge_;
  WindowManager& windows_;
  ThreadPool& blocking_;
  platform::Desktop& desktop_;
  Diagnostics& diagnostics_;
  const std::string storage_link_suffix_;
  // Ends the window's cache requests and pins when its page changes.
  std::function<void(const std::string& label)> release_window_;
};

}  // namespace plimo
