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

// Why a load of the top-level page ended without a page of its own.
enum class LoadFailure {
  // Stopped before it committed: by the page (window.stop()), by the user, or by a newer load.
  Stopped,
  // The answer was not a page to show: it became a download, or a redirect was refused.
  NotAPage,
  // The address could not be had: no network, no server, a refused certificate, a dropped
  // connection.
  Unreachable,
};

// Why the process behind a window's page ended when this window did not ask it to. Windows may
// share one process: when another window has it replaced (replace_page_process), every other
// window it held loses its page too, through no fault of its own.
enum class PageProcessEnd { Crashed, OutOfMemory, ReplacedForAnotherWindow };

// What a page asks the user's leave for: getUserMedia's devices, the Geolocation API, the page's
// own Notification API; anything else (screen capture, pointer lock, ...) is Other.
enum class PermissionKind { Camera, Microphone, Geolocation, Notifications, Other };
// Grant and Deny answer the page at once; AskUser has the backend put the question to the user,
// once per run and kind, and keep the answer for the rest of the run.
enum class PermissionRoute { Deny, Grant, AskUser };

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
  // `failed_url` is the address that was being loaded; `why` a short text for diagnostics.
  std::function<void(Window& window, const std::string& failed_url, LoadFailure failure,
                     const std::string& why)>
      load_failed;
  // The page is gone; the window shows nothing live until something loads a page again.
  std::function<void(Window& window, PageProcessEnd end)> page_process_ended;
  // A document asks for `kind`: `loaded_from` is where it was loaded from, `address_now` where the
  // window is now. `answer` is called once, from any thread. Empty: every request is denied.
  std::function<void(const std::string& loaded_from, const std::string& address_now, PermissionKind kind,
                     std::function<void(PermissionRoute)> answer)>
      permission;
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
  // A JavaScript function expression taking a Location and answering whether a document at that
  // address may use the bridge. The backend offers its channel only to top-level documents that
  // were loaded from such an address, and hands events only to those whose address still is one,
  // judged inside the page at the moment of delivery.
  std::string bridge_admission;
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
  // The address of the document now shown (where it was loaded from, moved by its own history
  // changes), or nothing when it cannot be obtained. A load that has not committed yet does not
  // change it.
  virtual std::optional<std::string> current_url() = 0;
  // Hands one bridge event or reply, as JSON text, to the bridge of the page now shown, but only
  // to a document that the window's bridge admission lets in, judged when the page takes it; the
  // page itself never sees it otherwise. Fire and forget.
  virtual void deliver_to_page(std::string message_json) = 0;
  // A load the shell asks for wins over the page: a beforeunload handler does not hold it up.
  virtual bool navigate(const std::string& url) = 0;
  // Loads the packaged start page with `fragment` (without "#"; empty for none).
  virtual bool navigate_to_start_page(const std::string& fragment) = 0;
  // Ends the process behind the page and loads `url` in a new one: for a page that keeps
  // cancelling the shell's loads. Not reported to this window as a page process end; other
  // windows that shared the process hear ReplacedForAnotherWindow.
  virtual bool replace_page_process(const std::string& url) = 0;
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
