// The desktop web-view shell as the core sees it. A backend (GTK + WebKitGTK on Linux, a fake in
// tests, WebView2 later) implements these interfaces; nothing here names a toolkit type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plimo::platform {

// Where a web view starts: the packaged start page, or an absolute URL.
struct StartPage {};
using Location = std::variant<StartPage, std::string>;

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// The monitor a window is on: work area (screen minus task bar) in physical pixels.
struct MonitorInfo {
  double work_area_width = 0;
  double work_area_height = 0;
  double scale_factor = 1;
};

enum class NavigationDecision { Allow, Cancel };
enum class LoadPhase { Started, Finished };

class Window;

// Hooks a window's web view calls on the user-interface thread. An empty function means the
// backend's default behaviour.
struct WebViewHooks {
  std::function<NavigationDecision(const std::string& target_url)> navigation;
  // The answer is always "no window of the web view's own"; the hook decides what happens instead.
  std::function<void(const std::string& target_url)> new_window;
  std::function<void(const std::string& url, const std::string& destination)> download_started;
  std::function<void(const std::string& url, bool succeeded)> download_finished;
  std::function<void(Window& window, const std::string& page_url, LoadPhase phase)> page_load;
};

enum class WindowEvent { CloseRequested, Destroyed };

struct WindowSpec {
  std::string label;
  Location location;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  // Runs in the top-level document only, before the page's own scripts, on every load.
  std::string init_script;
  WebViewHooks hooks;
  // Returns true when the event was handled and the backend's default must not run (a close
  // request turned into hiding).
  std::function<bool(Window& window, WindowEvent event)> on_event;
};

// One window with its web view. Every operation may be called from any thread; the backend
// carries it to the user-interface thread. Operations that report success return false on
// failure.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The URL of the page now shown, or nothing when it cannot be obtained.
  virtual std::optional<std::string> current_url() = 0;
  // Fire and forget: the outcome of the evaluation is not reported.
  virtual void evaluate_script(std::string script) = 0;
  virtual bool navigate(const std::string& url) = 0;
  virtual std::optional<MonitorInfo> current_monitor() = 0;
  virtual bool set_inner_size(LogicalSize size) = 0;
  virtual bool center() = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool request_close() = 0;
};

// The answer the native side gives to one invoke of a command. Exactly one of the two is called,
// exactly once, from any thread.
class CommandResponder {
 public:
  virtual ~CommandResponder() = default;
  // The command's result, as JSON text.
  virtual void resolve(std::string json) = 0;
  // Rejects the page's promise with this text.
  virtual void reject(std::string message) = 0;
};

struct CommandCall {
  std::string window_label;
  std::optional<std::string> page_url;
  std::string args_json;  // the argument object as the page sent it, as JSON text
};

using CommandHandler =
    std::function<void(CommandCall call, std::shared_ptr<CommandResponder> responder)>;

// A request to a custom scheme, answered later from any thread.
struct SchemeRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The transport can send a body from an open file as it reads it (SchemeResponse::file), so
  // answers need not be held whole in memory.
  bool can_stream = false;
};

// A body to send from an open file; the descriptor closes when the last holder lets go.
struct FileBody {
  std::shared_ptr<const int> fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Only for requests that can stream; replaces `body`.
  std::optional<FileBody> file;
};

using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest request, SchemeResponder respond)>;

// Who may invoke commands: windows by label pattern ("content-*" style, one trailing star) and
// pages by URL pattern (same star rule), plus pages of the local asset origin.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> remote_urls;
  bool local_pages = true;
  std::vector<std::string> permissions;
};

// The application's identity, packaged asset and icon as the backend needs them to build.
struct AppDescription {
  std::string product_name;
  std::string app_identifier;
  std::string version;
  // Decompressed on demand; the backend serves it on the local asset origin.
  std::function<std::optional<std::string>(std::string_view path)> asset;
  const std::uint8_t* window_icon_rgba = nullptr;  // 32 x 32 RGBA
  int window_icon_size = 0;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu_item;
  // Where the host offers a left click on the icon.
  std::function<void()> on_left_click;
};

struct CreatedWindow {
  std::shared_ptr<Window> window;  // null on failure
  std::string error;
};

// The application: what start-up registers before the event loop, then what the running program
// asks of it.
class WebViewShell {
 public:
  virtual ~WebViewShell() = default;

  // Building, on the main thread before run().
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void register_command(const std::string& name, CommandHandler handler) = 0;
  // Runs once on the user-interface thread when the loop is ready; a non-empty result is the
  // set-up error that stops the program.
  virtual void set_setup(std::function<std::string()> setup) = 0;
  // Empty on success, else the error's description.
  virtual std::string build(const AppDescription& app) = 0;
  // Runs the event loop; returns the exit status.
  virtual int run() = 0;

  // Running.
  virtual std::string add_permission_set(const PermissionSet& set) = 0;
  // Any thread; carried to the user-interface thread and waited for.
  virtual CreatedWindow create_window(WindowSpec spec) = 0;
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual void exit(int status) = 0;
  // Empty on success, else the error's description.
  virtual std::string create_tray(TraySpec spec) = 0;

  // The local asset origin: http/https on this host name, or this scheme with host "localhost".
  virtual std::string local_asset_host() const = 0;
  virtual std::string local_asset_scheme() const = 0;
  // A JavaScript expression evaluating to a function (command, args) returning a promise of the
  // command's result: the page-side end of the invoke channel.
  virtual std::string invoke_function_source() const = 0;
  // "linux", "windows", ...
  virtual std::string platform_name() const = 0;
  // Where pages load a registered scheme's resources from, ending in "/": the scheme's own https
  // form, or, where the web view's media player ignores custom schemes, a loopback HTTPS
  // listener of the backend answering with the same handler. Called after register_scheme.
  virtual std::string scheme_src_prefix(const std::string& scheme) = 0;
};

// Per-user folders.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The user's local application-data folder, or nothing when it cannot be resolved.
  virtual std::optional<std::string> local_app_data() = 0;
};

}  // namespace plimo::platform
