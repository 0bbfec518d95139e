// What a window shows when the world leaves the happy path: a public page of the service that
// loaded in it (handed to the browser, the window sent back to the app), a load that failed, a
// page whose process died. Every way back is bounded: when troubles come one after the other, the
// start page takes over with its back-off and its status instead of the window looping.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/diagnostics.hpp"
#include "bridge/events.hpp"
#include "config/addresses.hpp"
#include "platform/window.hpp"

namespace plimo {

class PageKeeper {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A window's troubles count as one streak until it has gone this long without one, or until a
  // page of the app has stayed in it this long (the user went on working, then clicked a link).
  static constexpr std::chrono::seconds kQuietSpell{60};
  static constexpr std::chrono::seconds kSettledApp{10};
  // Within a streak, this many troubles are mended by loading the page again at once; after that
  // the start page waits, with its back-off and its status.
  static constexpr int kDirectReturns = 2;

  PageKeeper(const Addresses& addresses, Bridge& bridge, Diagnostics& diagnostics,
             std::function<void(const std::string& url)> open_external,
             std::function<void(const std::string& label)> release_window,
             Clock clock = std::chrono::steady_clock::now);

  // Sets the page-load, load-failure and page-process hooks of a window opened on `first`.
  void add_hooks(platform::WebViewHooks& hooks, const std::string& label, const platform::Location& first);
  // The window is gone.
  void forget(const std::string& label);

  void on_page_load(platform::Window& window, const std::string& url, platform::LoadPhase phase);
  void on_load_failed(platform::Window& window, const std::string& url, platform::LoadFailure failure,
                      const std::string& why);
  void on_page_process_ended(platform::Window& window, platform::PageProcessEnd end);

  // The start page's fragment that brings the window back to `address` once it answers, after
  // `failures` failures in a row (the start page's back-off counts on from there).
  static std::string start_page_fragment(const std::string& address, int failures);

 private:
  enum class Shown { Nothing, StartPage, App, Elsewhere };
  struct WindowState {
    platform::Location first;
    Shown shown = Shown::Nothing;
    // The app address the window last showed, and since when.
    std::string app_url;
    std::chrono::steady_clock::time_point app_since{};
    // The shell sent the window back to the app and no page of the app has come yet; InNewProcess
    // once the page it left was ended for stopping that load.
    enum class Return { No, Sent, InNewProcess } returning = Return::No;
    // The address of the page shown, as committed.
    std::string shown_url;
    int troubles = 0;
    std::chrono::steady_clock::time_point last_trouble{};
    // Public pages handed to the browser during the current streak: each goes once.
    std::set<std::string> handed_out;
  };

  // Under `mutex_`.
  WindowState& state_of(const std::string& label);
  // Called first for every event of the window: ends the streak after a settled app page.
  void note_event(WindowState& state);
  int count_trouble(WindowState& state);
  void leave_public_page(platform::Window& window, const Url& page);
  // Loads the start page in `window`, to come back to `address` by itself.
  void wait_on_start_page(platform::Window& window, const std::string& address, int failures);
  // The app address to bring the window back to after its page was lost.
  std::string way_back(const std::string& label, const WindowState& state) const;

  const Addresses& addresses_;
  Bridge& bridge_;
  Diagnostics& diagnostics_;
  std::function<void(const std::string&)> open_external_;
  std::function<void(const std::string&)> release_window_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, WindowState, std::less<>> windows_;
};

}  // namespace plimo
