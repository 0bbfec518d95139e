// What the shell would be told about the notification-area icon, recorded instead of sent; the
// messages Windows would send back to the icon's window; and that window.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/windows/message_window.hpp"
#include "platform/windows/notify_icon.hpp"

namespace plimo::windows_backend::testing {

struct ShellCall {
  DWORD message = 0;
  NOTIFYICONDATAW data{};
};

class RecordingShell : public NotifyIconShell {
 public:
  bool notify(DWORD message, const NOTIFYICONDATAW& data) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({message, data});
    return std::find(refused_.begin(), refused_.end(), message) == refused_.end();
  }
  bool area_present() override {
    std::lock_guard lock(mutex_);
    return area_present_;
  }

  std::vector<ShellCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<DWORD> messages() const {
    std::vector<DWORD> out;
    for (const ShellCall& call : calls()) out.push_back(call.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // As when Explorer is not running (NIM_ADD) or does not take a balloon (NIM_MODIFY).
  void refuse(DWORD message, bool refused) {
    std::lock_guard lock(mutex_);
    std::erase(refused_, message);
    if (refused) refused_.push_back(message);
  }
  void set_area_present(bool present) {
    std::lock_guard lock(mutex_);
    area_present_ = present;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ShellCall> calls_;
  std::vector<DWORD> refused_;
  bool area_present_ = true;
};

// The icon's callback message as the shell sends it with NOTIFYICON_VERSION_4, handled before
// this returns (a message sent to another thread's window waits for its answer).
inline void send_icon_event(HWND window, UINT code, int x = 100, int y = 200, UINT icon_id = NotifyIcon::kIconId) {
  SendMessageW(window, NotifyIcon::kCallbackMessage, MAKEWPARAM(x, y), MAKELPARAM(code, icon_id));
}

// A message window. Wine starts its desktop with the first window a session makes and stops
// waiting for it after a while; on a loaded machine that first window fails, so it is made again
// until the desktop is there. Null only when no window could be made for two minutes.
inline std::unique_ptr<MessageWindow> message_window() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    auto window = std::make_unique<MessageWindow>(L"Plimo");
    if (window->handle() != nullptr || std::chrono::steady_clock::now() > until) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace plimo::windows_backend::testing
