// A hidden top-level window with a thread of its own that pumps its messages: the owner of the
// notification-area icon, its callback messages and its popup menu. Top-level and not
// message-only, because Explorer announces its restart ("TaskbarCreated") by broadcast, which
// message-only windows never receive.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plimo::windows_backend {

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // On the window's thread. A value means the message was handled and that is its result.
  virtual std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam) = 0;
};

class MessageWindow {
 public:
  // Starts the thread and waits until the window exists; `error()` says why when it does not.
  explicit MessageWindow(const std::wstring& title);
  // Destroys the window on its thread and joins the thread.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Null once the window is gone.
  HWND handle() const { return window_.load(); }
  const std::string& error() const { return error_; }

  // Runs `work` on the window's thread and waits for it; at once when called there. Returns
  // false when the window is gone and `work` did not run.
  bool call(const std::function<void()>& work);
  // Handlers see the window's messages in the order they were added. Any thread; a handler is
  // never called again once remove_handler has returned.
  void add_handler(MessageHandler& handler);
  void remove_handler(MessageHandler& handler);
  bool on_own_thread() const { return GetCurrentThreadId() == thread_id_; }

 private:
  struct Task {
    const std::function<void()>* work;
    bool ran = false;
    std::promise<void> done;
  };

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run(const std::wstring& title, std::promise<void>& ready);
  // Runs the tasks waiting, or with `closing` lets them go unrun and takes no more.
  void drain(bool closing);

  std::atomic<HWND> window_ = nullptr;
  DWORD thread_id_ = 0;
  std::string error_;
  std::vector<MessageHandler*> handlers_;  // touched on the window's thread only
  std::mutex tasks_mutex_;
  // Shared with the waiting caller, so neither outlives the promise the other is using.
  std::deque<std::shared_ptr<Task>> tasks_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace plimo::windows_backend
