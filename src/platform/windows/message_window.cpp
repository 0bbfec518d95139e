#include "platform/windows/message_window.hpp"

#include <algorithm>
#include <future>

#include "base/windows_error.hpp"

namespace plimo::windows_backend {
namespace {

constexpr wchar_t kClassName[] = L"PlimoMessageWindow";
// Carries a function to run on the window's thread; sent, so the sender waits for it.
constexpr UINT kCallMessage = WM_APP + 0x200;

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
  thread_ = std::thread([this, title, &ready] { run(title, [&ready] { ready.set_value(); }); });
  made.wait();
}

MessageWindow::~MessageWindow() {
  if (window_.load() != nullptr) call([this] { DestroyWindow(window_.load()); });
  thread_.join();
}

void MessageWindow::run(const std::wstring& title, std::function<void()> ready) {
  thread_id_ = GetCurrentThreadId();
  if (!register_class(&MessageWindow::procedure)) {
    error_ = "the window class cannot be registered: " + windows_error_text(GetLastError());
    ready();
    return;
  }
  HWND made = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
  if (made == nullptr) {
    error_ = "the message window cannot be made: " + windows_error_text(GetLastError());
    ready();
    return;
  }
  window_ = made;
  ready();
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
  if (message == kCallMessage) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 1;
  }
  if (message == WM_DESTROY) {
    self->window_ = nullptr;
    PostQuitMessage(0);
    return 0;
  }
  // A handler may remove itself or another one while the message is handled.
  const std::vector<MessageHandler*> handlers = self->handlers_;
  for (MessageHandler* handler : handlers) {
    if (std::find(self->handlers_.begin(), self->handlers_.end(), handler) == self->handlers_.end()) continue;
    if (std::optional<LRESULT> result = handler->handle(message, wparam, lparam)) return *result;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool MessageWindow::call(const std::function<void()>& work) {
  if (on_own_thread()) {
    work();
    return true;
  }
  HWND window = window_.load();
  if (window == nullptr) return false;
  return SendMessageW(window, kCallMessage, 0, reinterpret_cast<LPARAM>(&work)) == 1;
}

void MessageWindow::add_handler(MessageHandler& handler) {
  call([this, &handler] { handlers_.push_back(&handler); });
}

void MessageWindow::remove_handler(MessageHandler& handler) {
  call([this, &handler] { std::erase(handlers_, &handler); });
}

}  // namespace plimo::windows_backend
