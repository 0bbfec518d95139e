// Start-up wiring: the shared state objects, the command and scheme registration, the set-up
// routine and the window-creation routine every window goes through.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostics.hpp"
#include "base/thread_pool.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "cache/cache_fetch.hpp"
#include "cache/cache_methods.hpp"
#include "cache/cache_store.hpp"
#include "cache/scheme_server.hpp"
#include "config/addresses.hpp"
#include "files/clipboard_image.hpp"
#include "files/downloads.hpp"
#include "files/save_as.hpp"
#include "net/http_client.hpp"
#include "platform/services.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_keeper.hpp"
#include "shell/start_messages.hpp"
#include "shell/window_manager.hpp"
#include "system/notifications.hpp"
#include "system/secure_storage.hpp"

namespace plimo {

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
class Program {
 public:
  Program(Addresses addresses, platform::Services services, Diagnostics& diagnostics);
  // Drains the runtime before any object its tasks use goes away.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The window-creation routine. Any thread.
  platform::CreatedWindow create_window(const std::string& label, platform::Location location,
                                        const std::string& title, double width);
  // Set-up, run once on the user-interface thread; a failure is fatal.
  Status set_up();

  Shell shell;
  Bridge bridge;
  WindowCreation window_creation;
  cache::CacheStore cache;
  files::Downloads downloads;
  Runtime runtime;
  Dispatcher dispatcher;
  platform::Services services;
  platform::WebViewHost& web;
  Diagnostics& diagnostics;
  std::unique_ptr<HttpClient> http;
  cache::CacheFetch cache_fetch;
  cache::CacheMethods cache_methods;
  cache::SchemeServer cache_scheme;
  files::SaveAs save_as;
  WindowManager windows;
  NavigationPolicy navigation;
  PageKeeper pages;
  files::ClipboardImage clipboard_image;
  system::SecureStorage secure_storage;
  system::Notifications notifications;

 private:
  bool on_window_event(platform::Window& window, platform::WindowEvent event);
};

// The program: parse the home URL, register everything, build, run. Failures go to `err` and
// give a failure status.
int run_program(std::string_view home_url, platform::Services services, Diagnostics& diagnostics,
                std::ostream& err);

}  // namespace plimo
