// Start-up wiring: the shared state objects, the command and scheme registration, the set-up
// routine and the window-creation routine every window goes through.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cache/cache_fetch.hpp"
#include "cache/cache_methods.hpp"
#include "cache/cache_store.hpp"
#include "cache/curl_http_client.hpp"
#include "cache/scheme_server.hpp"
#include "main/addresses.hpp"
#include "main/bridge.hpp"
#include "main/diagnostics.hpp"
#include "main/dispatcher.hpp"
#include "main/navigation_policy.hpp"
#include "main/thread_pool.hpp"
#include "main/window_manager.hpp"
#include "platform/desktop.hpp"
#include "platform/web_view_shell.hpp"

namespace plimo {

inline constexpr std::string_view kBadHomeUrl = "首页地址不合法";
inline constexpr std::string_view kCannotStart = "Plimo 桌面壳起不来";
inline constexpr std::string_view kWindowTitle = "Plimo";
inline constexpr double kDefaultWindowWidth = 1200;
inline constexpr std::string_view kCacheScheme = "plimo-cache";

// The parsed home URL, read-only after start.
struct Shell {
  Addresses addresses;
};

// Serializes the opening of content windows.
struct WindowCreation {
  std::mutex lock;
};

// Everything start-up creates, alive from start-up until the loop ends. Members are constructed
// in the order the shared state objects are registered.
class ShellApp {
 public:
  ShellApp(Addresses addresses, platform::WebViewShell& web, platform::KnownFolders& folders,
           platform::Desktop& desktop, Diagnostics& diagnostics);

  // The window-creation routine. Any thread.
  platform::CreatedWindow create_window(const std::string& label, platform::Location location,
                                        const std::string& title, double width);
  // Set-up, run once on the user-interface thread; empty on success, else the fatal error.
  std::string set_up();

  Shell shell;
  Bridge bridge;
  WindowCreation window_creation;
  cache::CacheStore cache;
  Runtime runtime;
  Dispatcher dispatcher;
  platform::WebViewShell& web;
  platform::KnownFolders& folders;
  Diagnostics& diagnostics;
  CurlHttpClient http;
  cache::CacheFetch cache_fetch;
  cache::CacheMethods cache_methods;
  cache::SchemeServer cache_scheme;
  WindowManager windows;
  NavigationPolicy navigation;

 private:
  bool on_window_event(platform::Window& window, platform::WindowEvent event);
};

// The program: parse the home URL, register everything, build, run. Failures go to `err` and
// give a failure status.
int run_shell(std::string_view home_url, platform::WebViewShell& web,
              platform::KnownFolders& folders, platform::Desktop& desktop, Diagnostics& diagnostics,
              std::ostream& err);

}  // namespace plimo
