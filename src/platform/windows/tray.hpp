// The tray: the notification-area icon with the program's tooltip, its popup menu on the usual
// gesture (right click, or Shift+F10 / the menu key on the focused icon) and the left click.
#pragma once

#include <memory>

#include "platform/tray.hpp"
#include "platform/windows/notify_icon.hpp"

namespace plimo::windows_backend {

class Tray : private MessageHandler, private NotifyIconListener {
 public:
  // Menu items arrive as WM_COMMAND with these identifiers, in the menu's order.
  static constexpr UINT kFirstCommand = 0x100;

  // What putting the icon up gave.
  struct Outcome {
    std::string error;  // empty when the tray was made
    // Whether the shell showed the icon when it was put up.
    bool shown = false;
  };
  struct Built {
    std::unique_ptr<Tray> tray;  // null when the tray cannot be made
    Outcome outcome;
  };
  // Any thread. The callbacks of `spec` run on the icon's window thread.
  static Built create(platform::TraySpec spec, NotifyIcon& icon);
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray(platform::TraySpec spec, NotifyIcon& icon);
  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam) override;
  void icon_event(const IconEvent& event) override;
  void open_menu(POINT anchor);

  platform::TraySpec spec_;
  NotifyIcon& icon_;
};

}  // namespace plimo::windows_backend
