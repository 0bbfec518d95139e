/*
 * Decides what becomes of a web view's navigations, new windows and finished downloads: they stay
 * in the view, open an app window or go to the desktop. The hooks hold a plain pointer to the
 * policy, so it must outlive them. Signed storage links and new windows outside the app meet in
 * open_external, which checks the scheme first and then draws on one allowance shared by the
 * views.
 */
#include "shell/navigation_policy.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "shell/window_fit.hpp"
#include "shell/window_manager.hpp"

namespace plimo {
namespace {

// The scheme for diagnostic lines: the text before the first ":", never more.
std::string scheme_of(const std::string& url) {
  // Text that does not parse still yields a scheme: "FOO:bar" gives "foo", and text without a
  // colon gives an empty string. open_external tests this result against its permitted schemes, so
  // it decides more than a log line.
  auto parsed = Url::parse(url);
  if (parsed) return parsed->scheme();
  auto colon = url.find(':');
  return colon == std::string::npos ? std::string() : lower_ascii(url.substr(0, colon));
}

bool is_ip_literal(const std::string& host) {
  if (host.starts_with('[')) return true;
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

// Made from the whole address, so the same target gives the same key, and targets that differ only
// in the fragment give different ones.
std::string new_window_key(const std::string& target) { return "route:" + hex_lower(target); }

std::string new_window_route(const Url& target) {
  return target.fragment() ? "#" + *target.fragment() : "#/";
}

// hand_off_checked_ is read through clock_, so the class must declare clock_ before it.
NavigationPolicy::NavigationPolicy(const Addresses& addresses, WindowManager& windows, ThreadPool& blocking,
                                   platform::Desktop& desktop, Diagnostics& diagnostics,
                                   std::string storage_link_suffix, Clock clock)
    : addresses_(addresses),
      windows_(windows),
      blocking_(blocking),
      desktop_(desktop),
      diagnostics_(diagnostics),
      storage_link_suffix_(lower_ascii(std::move(storage_link_suffix))),
      clock_(std::move(clock)),
      hand_off_checked_(clock_()) {}

platform::WebViewHooks NavigationPolicy::hooks_for(const std::string&) {
  // One table for each call, kept alive by the two download hooks, so views with separate hooks
  // cannot take each other's destinations.
  auto table = std::make_shared<DownloadTable>();
  platform::WebViewHooks hooks;
  hooks.navigation = [this](const std::string& target) { return on_navigation(target); };
  hooks.new_window = [this](const std::string& target) { on_new_window(target); };
  hooks.download_started = [table](const std::string& url, const std::string& destination) {
    std::lock_guard lock(table->mutex);
    table->destinations[url].push_back(destination);
  };
  hooks.download_finished = [this, table](const std::string& url, bool succeeded) {
    on_download_finished(*table, url, succeeded);
  };
  return hooks;
}

bool NavigationPolicy::is_signed_storage_link(const Url& url) const {
  if (url.scheme() != "https" || !url.query()) return false;
  if (lower_ascii(*url.query()).find("signature") == std::string::npos) return false;
  const std::string& host = url.host();
  // Every host ends with an empty suffix, so without the first test an unset suffix would match
  // them all.
  return !storage_link_suffix_.empty() && !is_ip_literal(host) && host.ends_with(storage_link_suffix_);
}

platform::NavigationDecision NavigationPolicy::on_navigation(const std::string& target) {
  auto url = Url::parse(target);
  if (url) {
    // Tested before the origins, so a signed link leaves the view even where its origin would be
    // allowed. The navigation is cancelled even if open_external drops the link.
    if (is_signed_storage_link(*url)) {
      open_external(target);
      return platform::NavigationDecision::Cancel;
    }
    if (addresses_.is_on_home_origin(*url) || addresses_.is_on_local_asset_origin(*url) ||
        url->scheme() == "blob" || url->scheme() == "about")
      return platform::NavigationDecision::Allow;
  }
  diagnostics_.line("shell: 挡下导航 " + scheme_of(target));
  return platform::NavigationDecision::Cancel;
}

void NavigationPolicy::on_new_window(const std::string& target) {
  auto url = Url::parse(target);
  if (!url || !addresses_.is_app_address(*url)) {
    open_external(target);
    return;
  }
  std::string key = new_window_key(target);
  std::string route = new_window_route(*url);
  // The hook must answer at once, so the opening waits on the blocking pool; a pool that refuses
  // the job drops the request.
  Status queued = blocking_.submit([this, key = std::move(key), route = std::move(route)] {
    // Runs later on a pool thread, so it owns its key and route instead of referring to the hook's
    // argument.
    windows_.open_or_focus(key, route, std::string(kWindowTitle), kDefaultWindowWidth);
  });
  if (!queued) diagnostics_.line("shell: 新窗口开不了 " + queued.error());
}

void NavigationPolicy::open_external(const std::string& url) {
  std::string scheme = scheme_of(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    diagnostics_.line("shell: 不外开 " + scheme);
    return;
  }
  if (!may_hand_off()) {
    diagnostics_.line("shell: 外开太频繁，丢下 " + scheme);
    return;
  }
  diagnostics_.line("shell: 外站交给系统浏览器 " + scheme);
  desktop_.open_external(url);
}

bool NavigationPolicy::may_hand_off() {
  std::lock_guard lock(hand_off_mutex_);
  const auto now = clock_();
  const double earned = std::chrono::duration<double>(now - hand_off_checked_) / kHandOffInterval;
  hand_off_checked_ = now;
  // One hand-off is earned per interval, up to the burst. From 0.4, half an interval gives 0.9 and
  // a refusal; a further fifth gives 1.1, which passes and leaves 0.1. Refused calls keep the
  // fraction they earned.
  hand_off_allowance_ = std::min<double>(kHandOffBurst, hand_off_allowance_ + earned);
  if (hand_off_allowance_ < 1) return false;
  hand_off_allowance_ -= 1;
  return true;
}

void NavigationPolicy::on_download_finished(DownloadTable& table, const std::string& url,
                                            bool succeeded) {
  diagnostics_.line(succeeded ? "download: 完成" : "download: 失败");
  std::optional<std::string> destination;
  {
    // The finish report carries only the URL, so repeated downloads of one URL are matched oldest
    // first. A failed one also uses up its entry, or a later success would reveal the wrong file.
    // The lock ends before reveal is called.
    std::lock_guard lock(table.mutex);
    auto it = table.destinations.find(url);
    if (it != table.destinations.end() && !it->second.empty()) {
      destination = std::move(it->second.front());
      it->second.pop_front();
      if (it->second.empty()) table.destinations.erase(it);
    }
  }
  if (destination && succeeded) desktop_.reveal(*destination);
}

}  // namespace plimo
