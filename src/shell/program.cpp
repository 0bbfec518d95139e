#include "shell/program.hpp"

#include <functional>
#include <memory>
#include <ostream>
#include <system_error>

#include "base/path_text.hpp"
#include "base/private_folders.hpp"
#include "bridge/capabilities.hpp"
#include "bridge/script.hpp"
#include "config/app_config.hpp"
#include "net/system_http_client.hpp"
#include "shell/page_permissions.hpp"
#include "shell/window_fit.hpp"

namespace plimo {
namespace {

constexpr std::string_view kShellCall = "shell_call";

LocalAssetOrigin local_asset_origin(const platform::WebViewHost& web) {
  return {web.local_asset_scheme(), web.local_asset_host()};
}

// The cache's test for a window that may still take its events.
std::function<bool(const std::string&)> window_exists_in(platform::WebViewHost& web) {
  return [&web](const std::string& label) { return web.find_window(label) != nullptr; };
}

// The one grant of the program: windows "main" and "content-*" on app addresses may call
// `shell_call` (the caller check enforces it on every call). Set-up fails when the built-in
// catalogue does not allow that command.
Status check_home_grant() {
  const config::Permission* permission = config::find_permission(config::kAllowShellCall);
  if (permission == nullptr)
    return Status::failure("permission " + std::string(config::kAllowShellCall) + " not found");
  if (!permission->allows || permission->command != kShellCall)
    return Status::failure("permission " + std::string(config::kAllowShellCall) + " does not allow " +
                           std::string(kShellCall));
  return {};
}

}  // namespace

Program::Program(Addresses addresses, platform::Services platform_services, Diagnostics& diag)
    : shell{std::move(addresses)},
      bridge(shell.addresses, platform_services.web),
      cache(cache::system_now_ms),
      downloads(bridge, platform_services.folders, platform_services.desktop, diag,
                make_system_http_client(std::string(config::extra_ca_file()), files::kDownloadTimeouts)),
      dispatcher(shell.addresses, bridge, runtime, diag),
      services(platform_services),
      web(services.web),
      diagnostics(diag),
      http(make_system_http_client(std::string(config::extra_ca_file()))),
      cache_fetch(cache, bridge, *http, window_exists_in(web)),
      cache_methods(cache, cache_fetch, window_exists_in(web)),
      cache_scheme(cache, shell.addresses.home_origin()),
      save_as(cache, web, services.save_dialog, services.desktop, runtime.blocking),
      windows(shell.addresses, bridge, web, window_creation.lock,
              [this](const std::string& label, platform::Location location, const std::string& title,
                     double width) { return create_window(label, std::move(location), title, width); }),
      navigation(shell.addresses, windows, runtime.blocking, services.desktop, diag,
                 std::string(config::storage_link_suffix())),
      pages(shell.addresses, bridge, diag, [this](const std::string& url) { navigation.open_external(url); },
            [this](const std::string& label) { cache_fetch.release_window(label); }),
      clipboard_image(services.clipboard),
      secure_storage(services.secrets, std::string(config::app_identifier())),
      notifications(services.notifier, bridge, runtime.blocking, [this] { windows.show_main(); }, diag,
                    std::string(config::app_identifier())) {
  windows.register_methods(dispatcher);
  cache_methods.register_methods(dispatcher);
  downloads.register_methods(dispatcher);
  save_as.register_methods(dispatcher);
  clipboard_image.register_methods(dispatcher);
  secure_storage.register_methods(dispatcher);
  notifications.register_methods(dispatcher);
}

// The body runs before any member is destroyed, so the runtime is shut down while the objects its
// jobs use, such as the window manager that navigation's jobs call, still exist.
Program::~Program() { runtime.shutdown(); }

bool Program::on_window_event(platform::Window& window, platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::CloseRequested:
      if (window.label() != kMainLabel) return false;
      // Asked now, not at start: a panel may have come up since, or gone.
      if (!web.tray_shown()) {
        // Hidden without a tray, the window could neither come back nor be quit: closing it
        // ends the program instead, and the window closes like any other meanwhile.
        diagnostics.line("shell: 托盘没有显示，关主窗口即退出");
        web.exit(0);
        return false;
      }
      window.hide();
      return true;
    case platform::WindowEvent::Destroyed:
      cache_fetch.release_window(window.label());
      bridge.forget(window.label());
      pages.forget(window.label());
      return false;
  }
  return false;
}

platform::CreatedWindow Program::create_window(const std::string& label,
                                                platform::Location location,
                                                const std::string& title, double width) {
  platform::WindowSpec spec;
  spec.init_script = build_bridge_script({
      .addresses = shell.addresses,
      .label = label,
      .first_location = location,
      .version = config::kVersion.text(),
      .platform_name = web.platform_name(),
      .invoke_function_source = web.invoke_function_source(),
      .local_asset_origin = local_asset_origin(web),
  });
  spec.bridge_admission = app_address_test_source(shell.addresses);
  spec.label = label;
  spec.hooks = navigation.hooks_for(label);
  pages.add_hooks(spec.hooks, label, location);
  spec.hooks.permission = permission_hook(shell.addresses, runtime.blocking,
                                          [this] { return notifications.permission() == "granted"; });
  spec.location = std::move(location);
  spec.title = title;
  spec.inner_size = {width, kRequestedHeight};
  spec.min_inner_size = kMinInnerSize;
  spec.on_event = [this](platform::Window& window, platform::WindowEvent event) {
    return on_window_event(window, event);
  };
  platform::CreatedWindow created = web.create_window(std::move(spec));
  if (!created.window) return created;
  fit_to_screen(*created.window, width);
  return created;
}

Status Program::set_up() {
  const auto app_dir = std::string(config::app_identifier());
  auto local = services.folders.local_app_data();
  if (local) {
    // Cookies, the cache and the log below it are nobody else's business. A folder that cannot be
    // made shows in the cache's set-up below.
    make_own_top_folder(path_from_utf8(*local) / app_dir);
    auto log_dir = path_from_utf8(*local) / app_dir / "logs";
    make_private_folders(log_dir);
    diagnostics.record_file(log_dir / "diag.txt");
  }
  diagnostics.line("shell: 启动 caps=" + to_bridge_text(capabilities(WindowRole::Main)));

  if (Status granted = check_home_grant(); !granted) return granted;

  if (!local) return Status::failure("the local application data folder cannot be resolved");
  const auto cache_root = path_from_utf8(*local) / app_dir / "plimo-cache";
  if (Status ready = cache.initialize(cache_root, web.scheme_src_prefix(std::string(kCacheScheme))); !ready)
    return ready;

  auto main_window = create_window(std::string(kMainLabel), platform::StartPage{},
                                   std::string(kWindowTitle), kDefaultWindowWidth);
  if (!main_window.window) return Status::failure(main_window.error);
  // Once the window's web process is on its way rather than before: placing the icon may wait on
  // the disk. No page script runs before set-up returns to the loop, so no notification can come
  // sooner, and the diagnostic lines keep their order (making the window writes none).
  notifications.register_identity(*local);
  return windows.create_tray();
}

int run_program(std::string_view home_url, platform::Services services, Diagnostics& diagnostics,
                std::ostream& err) {
  platform::WebViewHost& web = services.web;
  auto addresses = Addresses::create(home_url, local_asset_origin(web));
  if (!addresses) {
    err << kBadHomeUrl << std::endl;
    return 1;
  }
  Program app(std::move(*addresses), services, diagnostics);

  web.register_scheme(std::string(kCacheScheme), app.cache_scheme.handler(app.runtime.blocking));
  web.register_command(std::string(kShellCall),
                       [&app](platform::ChannelMessage message, platform::ChannelReply reply) {
                         app.dispatcher.shell_call(std::move(message), std::move(reply));
                       });
  web.set_reopen([&app] { app.windows.show_main(); });
  Status set_up;
  web.set_setup([&app, &set_up] {
    // Whatever ends set-up early stops the program with its message, thrown or returned.
    try {
      set_up = app.set_up();
    } catch (const std::exception& e) {
      set_up = Status::failure(e.what());
    } catch (...) {
      set_up = Status::failure("set-up ended abnormally");
    }
    return set_up;
  });

  platform::AppDescription description{
      .product_name = std::string(config::kProductName),
      .app_identifier = std::string(config::app_identifier()),
      .version = config::kVersion.text(),
      .asset = config::packaged_asset,
      .start_page_path = std::string(config::kStartPagePath),
      .window_icon_rgba = config::window_icon_rgba(),
      .window_icon_size = config::kWindowIconSize,
      .extra_ca_file = std::string(config::extra_ca_file()),
  };
  if (Status built = web.build(description); !built) {
    err << kCannotStart << ": " << built.error() << std::endl;
    return 1;
  }
  int status = web.run();
  if (!set_up) {
    // Also where a user's report is read from, when set-up got as far as naming the file.
    diagnostics.line("shell: 起不来 " + set_up.error());
    diagnostics.flush();
    err << kCannotStart << ": " << set_up.error() << std::endl;
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace plimo
