// The program's one icon in the notification area, shared by the tray menu and the balloon
// notifications. It is put up when first wanted, put up again whenever Explorer restarts (the
// "TaskbarCreated" broadcast) and taken down when it goes.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/status.hpp"
#include "platform/windows/message_window.hpp"

namespace plimo::windows_backend {

// The one call into the shell, behind a seam so tests can see what the shell would be told.
class NotifyIconShell {
 public:
  virtual ~NotifyIconShell() = default;
  virtual bool notify(DWORD message, const NOTIFYICONDATAW& data) = 0;
  // Whether a notification area is there to show icons at all (Explorer's taskbar window).
  virtual bool area_present() = 0;
};

class SystemNotifyIconShell : public NotifyIconShell {
 public:
  bool notify(DWORD message, const NOTIFYICONDATAW& data) override;
  bool area_present() override;
};

// What the icon's callback message carries with NOTIFYICON_VERSION_4: the event (a mouse or
// keyboard message, or one of the NIN_ codes) and where a menu should open.
struct IconEvent {
  UINT code = 0;
  POINT anchor{};
};

class NotifyIconListener {
 public:
  virtual ~NotifyIconListener() = default;
  // On the window's thread.
  virtual void icon_event(const IconEvent& event) = 0;
};

class NotifyIcon : private MessageHandler {
 public:
  static constexpr UINT kIconId = 1;
  static constexpr UINT kCallbackMessage = WM_APP + 1;

  // `image` stays owned by the caller and must outlive the icon; null shows the shell's blank.
  NotifyIcon(MessageWindow& window, NotifyIconShell& shell, HICON image, std::wstring tooltip);
  ~NotifyIcon() override;
  NotifyIcon(const NotifyIcon&) = delete;
  NotifyIcon& operator=(const NotifyIcon&) = delete;

  // Puts the icon up unless it is there. Whether the shell shows it now; when it does not, the
  // next "TaskbarCreated" tries again.
  bool put_up();
  void set_tooltip(std::wstring tooltip);
  // Shows a balloon from the icon, putting the icon up first.
  Status show_balloon(const std::wstring& title, const std::wstring& text, DWORD info_flags);
  bool area_present() { return shell_.area_present(); }

  // Any thread; a listener is never called again once remove_listener has returned.
  void add_listener(NotifyIconListener& listener);
  void remove_listener(NotifyIconListener& listener);

  MessageWindow& window() { return window_; }
  HICON image() const { return image_; }

 private:
  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam) override;
  NOTIFYICONDATAW base_data() const;
  bool add_on_own_thread();

  MessageWindow& window_;
  NotifyIconShell& shell_;
  HICON image_;
  const UINT taskbar_created_;
  // On the window's thread only.
  std::wstring tooltip_;
  bool wanted_ = false;
  bool added_ = false;
  std::vector<NotifyIconListener*> listeners_;
};

}  // namespace plimo::windows_backend
