// The desktop web-view host as the core sees it: the application that owns the event loop, the
// windows with their web views, the custom schemes, the bridge channel and the tray. A backend
// (GTK + WebKitGTK on Linux, a fake in tests, WebView2 later) implements it; nothing here names a
// toolkit type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "platform/bridge_channel.hpp"
#include "platform/scheme.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace plimo::platform {

// What the backend needs to build the application: identity, packaged asset, icon and the few
// build settings that concern the web view.
struct AppDescription {
  std::string product_name;
  std::string app_identifier;
  std::string version;
  // Decompressed on demand; the backend serves it on the local asset origin.
  std::function<std::optional<std::string>(std::string_view path)> asset;
  // The path of the start page among the assets, such as "/index.html".
  std::string start_page_path;
  const std::uint8_t* window_icon_rgba = nullptr;  // square, RGBA
  int window_icon_size = 0;
  // A PEM file the web view trusts besides the system's CAs; empty in production builds.
  std::string extra_ca_file;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;

  // Building, on the main thread before run().
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  // The one native command pages may invoke; any other name is refused by the backend.
  virtual void register_command(const std::string& name, ChannelHandler handler) = 0;
  // Runs once on the user-interface thread when the loop is ready; a failure is the set-up error
  // that stops the program.
  virtual void set_setup(std::function<Status()> setup) = 0;
  virtual Status build(const AppDescription& app) = 0;
  // Runs the event loop; returns the exit status.
  virtual int run() = 0;

  // Running. Any thread; carried to the user-interface thread and waited for.
  virtual CreatedWindow create_window(WindowSpec spec) = 0;
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual void exit(int status) = 0;
  // Builds the tray once, or fails with why it cannot be made. A tray that is made may still be
  // out of sight: no host shows it yet, or the one that did has gone.
  virtual Status create_tray(TraySpec spec) = 0;
  // Whether a host shows the tray icon at this moment. Hosts come and go while the program runs
  // (a panel that starts after the program, a tray that is restarted), so callers ask when they
  // need to know rather than keep an earlier answer.
  virtual bool tray_shown() = 0;
  // What to do when the user starts the program again while it runs: the backend keeps one
  // instance per app identifier and hands it this request. Set before run().
  virtual void set_reopen(std::function<void()> reopen) = 0;

  // The local asset origin: http/https on this host name, or this scheme with host "localhost".
  virtual std::string local_asset_host() const = 0;
  virtual std::string local_asset_scheme() const = 0;
  // A JavaScript expression evaluating to a function (command, args) returning a promise of the
  // command's result: the page-side end of the bridge channel.
  virtual std::string invoke_function_source() const = 0;
  // "linux", "windows", ...
  virtual std::string platform_name() const = 0;
  // Where pages load a registered scheme's resources from, ending in "/": the scheme's own https
  // form, or, where the web view's media player ignores custom schemes, a loopback HTTPS
  // listener of the backend answering with the same handler. Called after register_scheme.
  virtual std::string scheme_src_prefix(const std::string& scheme) = 0;
};

}  // namespace plimo::platform
