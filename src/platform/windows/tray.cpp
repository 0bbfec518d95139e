#include "platform/windows/tray.hpp"

#include "base/utf16_text.hpp"

namespace plimo::windows_backend {
namespace {

// Menus read "&" as the mark of a keyboard mnemonic; the items have none, so it stays a character.
std::wstring menu_text(const std::string& text) {
  std::wstring out;
  for (wchar_t c : utf16_from_utf8_replacing(text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

}  // namespace

Tray::Built Tray::create(platform::TraySpec spec, NotifyIcon& icon) {
  if (icon.window().handle() == nullptr) {
    const std::string why = icon.window().error().empty() ? "the tray's window is gone" : icon.window().error();
    return {nullptr, {why, false}};
  }
  std::unique_ptr<Tray> tray(new Tray(std::move(spec), icon));
  icon.set_tooltip(utf16_from_utf8_replacing(tray->spec_.tooltip));
  const bool shown = icon.put_up();
  return {std::move(tray), {{}, shown}};
}

Tray::Tray(platform::TraySpec spec, NotifyIcon& icon) : spec_(std::move(spec)), icon_(icon) {
  icon_.window().add_handler(*this);
  icon_.add_listener(*this);
}

Tray::~Tray() {
  icon_.remove_listener(*this);
  icon_.window().remove_handler(*this);
}

void Tray::icon_event(const IconEvent& event) {
  switch (event.code) {
    case WM_CONTEXTMENU:
      open_menu(event.anchor);
      break;
    // A single left click (the shell sends it on the button's release) or its keyboard form.
    case NIN_SELECT:
    case NIN_KEYSELECT:
      if (spec_.on_left_click) spec_.on_left_click();
      break;
    default:
      break;
  }
}

void Tray::open_menu(POINT anchor) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (std::size_t i = 0; i < spec_.menu.size(); ++i)
    AppendMenuW(menu, MF_STRING, kFirstCommand + i, menu_text(spec_.menu[i].text).c_str());
  HWND window = icon_.window().handle();
  // Without the foreground the menu would not close when the user clicks elsewhere, and the
  // message posted after it lets the next menu open at the first click.
  SetForegroundWindow(window);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, anchor.x, anchor.y, window, nullptr);
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

std::optional<LRESULT> Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // A chosen item arrives after the menu has closed, as a command from a menu (no control).
  if (message != WM_COMMAND || HIWORD(wparam) != 0 || lparam != 0) return std::nullopt;
  const UINT command = LOWORD(wparam);
  if (command < kFirstCommand || command - kFirstCommand >= spec_.menu.size()) return std::nullopt;
  if (spec_.on_menu_item) spec_.on_menu_item(spec_.menu[command - kFirstCommand].id);
  return 0;
}

}  // namespace plimo::windows_backend
