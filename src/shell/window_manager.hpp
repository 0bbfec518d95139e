// Content windows (opened or brought forward by key), the main window's way back, the bridge
// methods window.open / window.close / window.reset and the tray.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "config/addresses.hpp"
#include "bridge/events.hpp"
#include "bridge/dispatcher.hpp"
#include "platform/web_view_host.hpp"

namespace plimo {

// "content-" and the key in lower-case hexadecimal.
std::string content_window_label(const std::string& key);

struct OpenedWindow {
  std::string label;  // empty on failure
  std::string error;
};

// Makes one window with the shell's window-creation routine.
using CreateWindow = std::function<platform::CreatedWindow(
    const std::string& label, platform::Location location, const std::string& title, double width)>;

class WindowManager {
 public:
  WindowManager(const Addresses& addresses, Bridge& bridge, platform::WebViewHost& web,
                std::mutex& window_creation, CreateWindow create);

  // Never on the user-interface thread: it waits for window creation.
  OpenedWindow open_or_focus(const std::string& key, const std::string& route,
                             const std::string& title, double width);
  void show_main();
  void register_methods(Dispatcher& dispatcher);
  // Fails with why the tray cannot be made.
  Status create_tray();

 private:
  const Addresses& addresses_;
  Bridge& bridge_;
  platform::WebViewHost& web_;
  std::mutex& window_creation_;
  CreateWindow create_;
};

}  // namespace plimo
