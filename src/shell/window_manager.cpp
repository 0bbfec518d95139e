/*
 * Opens content windows by key, brings windows forward, and serves the window methods and the
 * tray. A "window.open" call is checked first, then handed to blocking work, where open_or_focus
 * either focuses the window already carrying the key's label or creates one through the supplied
 * routine. The label derived from the key is the link between calls: it is how a later call finds
 * the same window. The registered callbacks and the tray keep `this`, so the manager must outlive
 * them.
 */
#include "shell/window_manager.hpp"

#include "bridge/capabilities.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/app_config.hpp"
#include "shell/window_fit.hpp"

namespace plimo {
namespace {

using namespace contract;

constexpr const char* kRouteOrTitle = "route/title";

// The "#/" prefix is a precondition of open_or_focus, which cuts off the first character without
// looking at it.
bool valid_route(const std::string& route) {
  return kRoute.accepts(route) && route.starts_with("#/") && !has_control_character(route);
}

struct OpenArguments {
  std::string key;
  std::string route;
  std::string title = std::string(kWindowTitle);
  double width = kDefaultWindowWidth;
};

OpenArguments check_open_arguments(const Json& raw) {
  Args args(raw);
  OpenArguments out;
  out.key = args.required_string("key");
  out.route = args.required_string("route");
  if (!kWindowKey.accepts(out.key)) throw bad_input("key");
  if (!valid_route(out.route)) throw bad_input(kRouteOrTitle);
  // An absent title or width leaves the default from OpenArguments in place.
  if (auto title = args.optional_text("title", kContentWindowTitle, kRouteOrTitle)) out.title = std::move(*title);
  out.width = args.optional_number("width", kContentWindowWidth).value_or(out.width);
  return out;
}

}  // namespace

// Equal keys give equal labels and different keys different ones: "a1" becomes "content-6131".
std::string content_window_label(const std::string& key) {
  return std::string(kContentLabelPrefix) + hex_lower(key);
}

WindowManager::WindowManager(const Addresses& addresses, Bridge& bridge,
                             platform::WebViewHost& web, std::mutex& window_creation,
                             CreateWindow create)
    : addresses_(addresses),
      bridge_(bridge),
      web_(web),
      window_creation_(window_creation),
      create_(std::move(create)) {}

OpenedWindow WindowManager::open_or_focus(const std::string& key, const std::string& route,
                                          const std::string& title, double width) {
  // Held from the lookup through the creation. Otherwise two calls with the same key could both
  // find no window and create two, or both pass the count below.
  std::lock_guard lock(window_creation_);
  std::string label = content_window_label(key);
  // A window that already exists is just brought forward; the route, title and width of this call
  // are not applied to it.
  if (auto existing = web_.find_window(label)) {
    existing->unminimize();
    existing->show();
    if (!existing->set_focus()) return {{}, "the window cannot be given the focus"};
    return {label, {}};
  }
  std::size_t open = 0;
  // The main window does not count towards the limit.
  for (const auto& window : web_.windows())
    if (window->label() != kMainLabel) ++open;
  if (open >= kMaxContentWindows)
    return {{}, "too many"};
  // The route goes in without its "#": "#/doc/1" is passed as "/doc/1".
  std::string location = addresses_.home_url().with_fragment(route.substr(1));
  platform::CreatedWindow created = create_(label, location, title, width);
  if (!created.window) return {{}, created.error};
  return {label, {}};
}

void WindowManager::show_main() {
  auto main = web_.find_window(kMainLabel);
  if (!main) return;
  main->unminimize();
  main->show();
  main->set_focus();
}

void WindowManager::register_methods(Dispatcher& dispatcher) {
  dispatcher.add_async_method("window.open", [this, &dispatcher](MethodCall call, Complete complete) {
    OpenArguments args;
    try {
      args = check_open_arguments(call.args);
    } catch (const BridgeFailure& failure) {
      // Bad arguments are answered here, before any blocking work is queued.
      complete(Outcome::failure(failure.code(), failure.message()));
      return;
    }
    dispatcher.run_blocking(
        [this, args](const MethodCall&) -> Json {
          OpenedWindow opened = open_or_focus(args.key, args.route, args.title, args.width);
          // An empty label is open_or_focus's sign of failure; the throw turns its text into the
          // reply's failure.
          if (opened.label.empty()) throw failed(opened.error);
          return {{"id", opened.label}};
        },
        std::move(call), std::move(complete));
  });

  dispatcher.add_method("window.close", RunOn::CallTask, [this](const MethodCall& call) -> Json {
    if (call.caller.role == WindowRole::Main) throw bad_input("main window");
    auto window = web_.find_window(call.caller.label);
    // A window that is already gone counts as closed.
    if (!window) return nullptr;
    if (!window->request_close())
      throw failed("the window cannot be asked to close");
    return nullptr;
  });

  dispatcher.add_method("window.reset", RunOn::CallTask, [this](const MethodCall& call) -> Json {
    for (const auto& window : web_.windows())
      if (window->label() != kMainLabel) window->request_close();
    // When the main window itself asks for the reset, no session event is sent.
    if (call.caller.role != WindowRole::Main)
      bridge_.emit_direct(Events::kSessionChanged, Json::object());
    return nullptr;
  });
}

Status WindowManager::create_tray() {
  platform::TraySpec tray;
  tray.tooltip = std::string(config::kProductName);
  tray.menu = {{"show", "打开 Plimo"}, {"quit", "退出"}};
  // The ids compared here must match those in the menu above.
  tray.on_menu_item = [this](const std::string& id) {
    if (id == "show") show_main();
    if (id == "quit") web_.exit(0);
  };
  tray.on_left_click = [this] { show_main(); };
  return web_.create_tray(std::move(tray));
}

}  // namespace plimo
