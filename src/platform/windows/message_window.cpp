#include "platform/windows/message_window.hpp"

#include <algorithm>

#include "base/windows_error.hpp"

namespace plimo::windows_backend {
namespace {

constexpr wchar_t kClassName[] = L"PlimoMessageWindow";
// Asks the window's thread to run the tasks waiting. It carries nothing, so whoever else sends it
// only causes a look at the queue.
constexpr UINT kDrainMessage = WM_APP + 0x200;

bool register_class(WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

MessageWindow::MessageWindow(const std::wstring& title) {
  std::promise<void> ready;
  std::future<void> made = ready.get_future();
  // The promise belongs to the thread, so it is not gone while its value is still being set.
  thread_ = std::thread([this, title, ready = std::move(ready)]() mutable { run(title, ready); });
  made.wait();
}

MessageWindow::~MessageWindow() {
  if (window_.load() != nullptr) call([this] { DestroyWindow(window_.load()); });
  thread_.join();
}

void MessageWindow::run(const std::wstring& title, std::promise<void>& ready) {
  thread_id_ = GetCurrentThreadId();
  if (!register_class(&MessageWindow::procedure)) {
    error_ = "the window class cannot be registered: " + windows_error_text(GetLastError());
    drain(true);
    ready.set_value();
    return;
  }
  SetLastError(ERROR_SUCCESS);
  HWND made = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
  if (made == nullptr) {
    error_ = "the message window cannot be made: " + windows_error_text(GetLastError());
    drain(true);
    ready.set_value();
    return;
  }
  window_ = made;
  ready.set_value();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK MessageWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == kDrainMessage) {
    self->drain(false);
    return 0;
  }
  if (message == WM_DESTROY) {
    self->window_ = nullptr;
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_NCDESTROY) {
    // The last message: a task posted before it still has an answer, none comes after it.
    self->drain(true);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // A handler may remove itself or another one while the message is handled.
  const std::vector<MessageHandler*> handlers = self->handlers_;
  for (MessageHandler* handler : handlers) {
    if (std::find(self->handlers_.begin(), self->handlers_.end(), handler) == self->handlers_.end()) continue;
    if (std::optional<LRESULT> result = handler->handle(message, wparam, lparam)) return *result;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void MessageWindow::drain(bool closing) {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(tasks_mutex_);
      if (closing) closed_ = true;
      if (tasks_.empty()) return;
      task = tasks_.front();
      tasks_.pop_front();
    }
    if (!closing) {
      (*task->work)();
      task->ran = true;
    }
    task->done.set_value();
  }
}

bool MessageWindow::call(const std::function<void()>& work) {
  if (on_own_thread()) {
    work();
    return true;
  }
  auto task = std::make_shared<Task>(&work);
  std::future<void> done = task->done.get_future();
  {
    std::lock_guard lock(tasks_mutex_);
    if (closed_) return false;
    tasks_.push_back(task);
  }
  // Posted, not sent: the window's thread also takes it inside a popup menu's loop. A window
  // being destroyed takes no post, but its last message answers whatever is queued.
  if (HWND window = window_.load()) PostMessageW(window, kDrainMessage, 0, 0);
  done.wait();
  return task->ran;
}

void MessageWindow::add_handler(MessageHandler& handler) {
  call([this, &handler] { handlers_.push_back(&handler); });
}

void MessageWindow::remove_handler(MessageHandler& handler) {
  call([this, &handler] { std::erase(handlers_, &handler); });
}

}  // namespace plimo::windows_backend
