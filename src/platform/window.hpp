// One window with its web view, as the core sees it: what it is built from, the hooks its web view
// calls and the operations the core may ask of it. Nothing here names a toolkit type.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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
// Committed: the window now shows a new page, at the address it ended up on after any redirects.
enum class LoadPhase { Committed, Finished };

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
  // The smallest inner size the user may resize the window to.
  virtual bool set_min_inner_size(LogicalSize size) = 0;
  virtual bool center() = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool request_close() = 0;
};

struct CreatedWindow {
  std::shared_ptr<Window> window;  // null on failure
  std::string error;
};

}  // namespace plimo::platform
