/*
 * Builds the shell's long-lived objects, connects them to the web view platform and runs the
 * platform until it ends. run_shell validates the home address, constructs ShellApp, registers the
 * cache scheme and the bridge command, and leaves set_up to the platform as a callback before
 * calling build and run. set_up prepares the log, permissions and cache, then the main window and
 * the tray. The main window and those requested through `windows` are both made by create_window.
 * Errors travel as strings, with an empty one meaning success.
 */
#include "main/shell_app.hpp"

#include <memory>
#include <ostream>
#include <system_error>

#include "config/app_config.hpp"
#include "main/bridge_script.hpp"
#include "main/capabilities.hpp"
#include "main/window_fit.hpp"

namespace plimo {
namespace {

constexpr std::string_view kShellCall = "shell_call";

LocalAssetOrigin local_asset_origin(const platform::WebViewShell& web) {
  return {web.local_asset_scheme(), web.local_asset_host()};
}

// The window list covers the same labels as is_shell_window in the dispatcher, so a new kind of
// label has to be added in both places. A permission name unknown to the configuration is returned
// as an error before anything is added, and set_up then stops the start.
std::string resolve_home_permission_set(platform::WebViewShell& web, const Addresses& addresses) {
  platform::PermissionSet home{
      .identifier = "home",
      .windows = {std::string(kMainLabel), std::string(kContentLabelPrefix) + "*"},
      .remote_urls = {addresses.home_origin() + "/*"},
      .local_pages = true,
      .permissions = {std::string(config::kAllowShellCall)},
  };
  for (const auto& name : home.permissions)
    if (config::find_permission(name) == nullptr) return "permission " + name + " not found";
  return web.add_permission_set(home);
}

}  // namespace

// Members take references to one another, so their declaration order matters: `bridge` uses
// shell.addresses, not the parameter, which has been moved from by then. The callback given to
// `windows` reaches `navigation`, which is built after it, so it must not be called before
// construction is complete.
ShellApp::ShellApp(Addresses addresses, platform::WebViewShell& web_shell,
                   platform::KnownFolders& known_folders, platform::Desktop& desktop,
                   Diagnostics& diag)
    : shell{std::move(addresses)},
      bridge(shell.addresses, web_shell),
      cache(cache::system_now_ms),
      dispatcher(shell.addresses, bridge, runtime, diag),
      web(web_shell),
      folders(known_folders),
      diagnostics(diag),
      http(std::string(config::extra_ca_file())),
      cache_fetch(cache, bridge, http, [this](const std::string& label) { return web.find_window(label) != nullptr; }),
      cache_methods(cache, cache_fetch, [this](const std::string& label) { return web.find_window(label) != nullptr; }),
      cache_scheme(cache, shell.addresses.home_origin()),
      windows(shell.addresses, bridge, web_shell, window_creation.lock,
              [this](const std::string& label, platform::Location location, const std::string& title,
                     double width) { return create_window(label, std::move(location), title, width); }),
      navigation(shell.addresses, bridge, windows, desktop, diag, std::string(config::storage_link_suffix()),
                 [this](const std::string& label) { cache_fetch.release_window(label); }) {
  windows.register_methods(dispatcher);
  dispatcher.set_cache_router(cache_methods.router());
}

bool ShellApp::on_window_event(platform::Window& window, platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::CloseRequested:
      // Closing the main window only hides it and reports the event as handled; other windows get
      // false and take the platform's normal course.
      if (window.label() != kMainLabel) return false;
      window.hide();
      return true;
    case platform::WindowEvent::Destroyed:
      // `navigation` holds a callback that also releases a label, so the same label can be
      // released more than once.
      cache_fetch.release_window(window.label());
      bridge.forget(window.label());
      return false;
  }
  return false;
}

platform::CreatedWindow ShellApp::create_window(const std::string& label,
                                                platform::Location location,
                                                const std::string& title, double width) {
  platform::WindowSpec spec;
  // The script has to be built before `location` is moved into the spec below, or it would be
  // given a moved-from first location.
  spec.init_script = build_bridge_script({
      .addresses = shell.addresses,
      .label = label,
      .first_location = location,
      .version = config::kVersion.text(),
      .platform_name = web.platform_name(),
      .invoke_function_source = web.invoke_function_source(),
      .local_asset_origin = local_asset_origin(web),
  });
  spec.label = label;
  spec.location = std::move(location);
  spec.title = title;
  spec.inner_size = {width, kRequestedHeight};
  spec.min_inner_size = kMinInnerSize;
  spec.hooks = navigation.hooks_for(label);
  // The window's callback keeps `this`, so the ShellApp must outlive the windows it creates.
  spec.on_event = [this](platform::Window& window, platform::WindowEvent event) {
    return on_window_event(window, event);
  };
  platform::CreatedWindow created = web.create_window(std::move(spec));
  if (!created.window) return created;
  fit_to_screen(*created.window, width);
  return created;
}

std::string ShellApp::set_up() {
  const auto app_dir = std::string(config::app_identifier());
  // A missing folder is not reported at once: the start line is still written and the permission
  // set still added, and only the cache, which cannot do without the folder, ends the set-up. A
  // log folder that cannot be created does not stop the start either.
  auto local = folders.local_app_data();
  if (local) {
    auto log_dir = std::filesystem::path(*local) / app_dir / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(log_dir, ignored);
    diagnostics.record_file(log_dir / "diag.txt");
  }
  diagnostics.line("shell: 启动 caps=" + to_bridge_text(capabilities(WindowRole::Main)));

  // Comes before the main window is created, so the permission set is already in place when its
  // page loads.
  if (auto error = resolve_home_permission_set(web, shell.addresses); !error.empty()) return error;

  if (!local) return "the local application data folder cannot be resolved";
  const auto cache_root = std::filesystem::path(*local) / app_dir / "plimo-cache";
  if (auto error = cache.initialize(cache_root, web.scheme_src_prefix(std::string(kCacheScheme))); !error.empty())
    return error;

  auto main_window = create_window(std::string(kMainLabel), platform::StartPage{},
                                   std::string(kWindowTitle), kDefaultWindowWidth);
  if (!main_window.window) return main_window.error;
  return windows.create_tray();
}

int run_shell(std::string_view home_url, platform::WebViewShell& web,
              platform::KnownFolders& folders, platform::Desktop& desktop, Diagnostics& diagnostics,
              std::ostream& err) {
  auto addresses = Addresses::create(home_url, local_asset_origin(web));
  if (!addresses) {
    err << kBadHomeUrl << std::endl;
    return 1;
  }
  ShellApp app(std::move(*addresses), web, folders, desktop, diagnostics);

  web.register_scheme(std::string(kCacheScheme), app.cache_scheme.handler());
  web.register_command(std::string(kShellCall),
                       [&app](platform::CommandCall call,
                              std::shared_ptr<platform::CommandResponder> responder) {
                         app.dispatcher.shell_call(std::move(call), std::move(responder));
                       });
  // Kept outside the callback because set_up runs later, when the platform calls it; its error is
  // then still at hand after run returns. The callbacks refer to `app` and this string, which both
  // live until run_shell ends.
  std::string setup_error;
  web.set_setup([&app, &setup_error] {
    setup_error = app.set_up();
    return setup_error;
  });

  platform::AppDescription description{
      .product_name = std::string(config::kProductName),
      .app_identifier = std::string(config::app_identifier()),
      .version = config::kVersion.text(),
      .asset = config::packaged_asset,
      .window_icon_rgba = config::window_icon_rgba(),
      .window_icon_size = config::kWindowIconSize,
  };
  if (auto error = web.build(description); !error.empty()) {
    err << kCannotStart << ": " << error << std::endl;
    return 1;
  }
  int status = web.run();
  // A failed set-up must not end as success: status 0 becomes 1, while a nonzero status such as 3
  // is passed on unchanged.
  if (!setup_error.empty()) {
    err << kCannotStart << ": " << setup_error << std::endl;
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace plimo
