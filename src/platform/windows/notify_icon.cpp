#include "platform/windows/notify_icon.hpp"

#include <windowsx.h>

#include <algorithm>

#include "platform/windows/notify_text.hpp"

namespace plimo::windows_backend {

bool SystemNotifyIconShell::notify(DWORD message, const NOTIFYICONDATAW& data) {
  // The shell reads the structure but takes a pointer to a writable one.
  NOTIFYICONDATAW copy = data;
  return Shell_NotifyIconW(message, &copy) != FALSE;
}

bool SystemNotifyIconShell::area_present() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

NotifyIcon::NotifyIcon(MessageWindow& window, NotifyIconShell& shell, HICON image, std::wstring tooltip)
    : window_(window),
      shell_(shell),
      image_(image),
      taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")),
      tooltip_(std::move(tooltip)) {
  window_.add_handler(*this);
}

NotifyIcon::~NotifyIcon() {
  window_.call([this] {
    if (added_) shell_.notify(NIM_DELETE, base_data());
    added_ = false;
  });
  window_.remove_handler(*this);
}

NOTIFYICONDATAW NotifyIcon::base_data() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.handle();
  data.uID = kIconId;
  return data;
}

bool NotifyIcon::add_on_own_thread() {
  NOTIFYICONDATAW data = base_data();
  // NIF_SHOWTIP: with NOTIFYICON_VERSION_4 the shell shows the standard tooltip only when asked.
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (image_ != nullptr ? NIF_ICON : 0);
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = image_;
  copy_to_field(data.szTip, tooltip_);
  added_ = shell_.notify(NIM_ADD, data);
  if (!added_) return false;
  // Version 4 sends the event in the low word of lParam, the icon in the high word and where the
  // menu belongs in wParam; it is set again with every add, the shell does not keep it.
  data.uVersion = NOTIFYICON_VERSION_4;
  shell_.notify(NIM_SETVERSION, data);
  return true;
}

bool NotifyIcon::put_up() {
  bool shown = false;
  window_.call([this, &shown] {
    wanted_ = true;
    shown = added_ || add_on_own_thread();
  });
  return shown;
}

void NotifyIcon::set_tooltip(std::wstring tooltip) {
  window_.call([this, &tooltip] {
    tooltip_ = std::move(tooltip);
    if (!added_) return;
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    copy_to_field(data.szTip, tooltip_);
    shell_.notify(NIM_MODIFY, data);
  });
}

Status NotifyIcon::show_balloon(const std::wstring& title, const std::wstring& text, DWORD info_flags) {
  Status shown;
  const bool ran = window_.call([&] {
    wanted_ = true;
    if (!added_ && !add_on_own_thread()) {
      shown = Status::failure("the notification area does not take the program's icon");
      return;
    }
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_INFO;
    copy_to_field(data.szInfoTitle, title);
    copy_to_field(data.szInfo, text);
    data.dwInfoFlags = info_flags;
    if ((info_flags & NIIF_ICON_MASK) == NIIF_USER) data.hBalloonIcon = image_;
    if (!shell_.notify(NIM_MODIFY, data)) shown = Status::failure("the notification area does not show the balloon");
  });
  if (!ran) return Status::failure("the notification window is gone");
  return shown;
}

void NotifyIcon::add_listener(NotifyIconListener& listener) {
  window_.call([this, &listener] { listeners_.push_back(&listener); });
}

void NotifyIcon::remove_listener(NotifyIconListener& listener) {
  window_.call([this, &listener] { std::erase(listeners_, &listener); });
}

std::optional<LRESULT> NotifyIcon::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_) {
    // Explorer started again with an empty notification area: everything it knew is gone.
    if (wanted_) add_on_own_thread();
    return std::nullopt;  // others may want to hear of it too
  }
  if (message != kCallbackMessage) return std::nullopt;
  if (HIWORD(lparam) != kIconId) return 0;
  const IconEvent event{LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)}};
  const std::vector<NotifyIconListener*> listeners = listeners_;
  for (NotifyIconListener* listener : listeners)
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) listener->icon_event(event);
  return 0;
}

}  // namespace plimo::windows_backend
