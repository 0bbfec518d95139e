// Opens a plain window, puts up the tray icon with the program's tooltip and menu, and shows a
// balloon notification: the notification area's pieces working together, for a look under Wine
// or on Windows. "打开 Plimo" or a left click brings the window back, "退出" ends the demo, a
// click on the balloon is printed. With a number of seconds as argument it ends by itself.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "config/app_config.hpp"
#include "platform/windows/notifier.hpp"
#include "platform/windows/notify_icon_image.hpp"
#include "platform/windows/tray.hpp"

namespace {

using namespace plimo::windows_backend;

constexpr UINT kShowMain = WM_APP + 1;
constexpr UINT_PTR kEndTimer = 1;

LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT area;
      GetClientRect(window, &area);
      const wchar_t text[] = L"Plimo: 托盘图标与气泡通知（右击托盘图标打开菜单）";
      DrawTextW(dc, text, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(window, &paint);
      return 0;
    }
    case kShowMain:
      ShowWindow(window, SW_RESTORE);
      SetForegroundWindow(window);
      return 0;
    case WM_TIMER:
      if (wparam == kEndTimer) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND open_main_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = main_window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = L"PlimoTrayDemo";
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Plimo 托盘演示", WS_OVERLAPPEDWINDOW, 80, 80, 720,
                                420, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window != nullptr) ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  HWND main_window = open_main_window();
  if (main_window == nullptr) {
    std::fprintf(stderr, "the window cannot be made\n");
    return 1;
  }
  if (argc > 1) SetTimer(main_window, kEndTimer, static_cast<UINT>(std::atoi(argv[1])) * 1000, nullptr);

  MessageWindow icon_window(L"Plimo");
  IconImage image(plimo::config::window_icon_rgba(), 32);
  SystemNotifyIconShell shell;
  NotifyIcon icon(icon_window, shell, image.handle(), L"Plimo");

  plimo::platform::TraySpec spec;
  spec.tooltip = "Plimo";
  spec.menu = {{"show", "打开 Plimo"}, {"quit", "退出"}};
  spec.on_menu_item = [main_window](const std::string& id) {
    std::printf("menu: %s\n", id.c_str());
    std::fflush(stdout);
    PostMessageW(main_window, id == "quit" ? WM_CLOSE : kShowMain, 0, 0);
  };
  spec.on_left_click = [main_window] {
    std::printf("left click\n");
    std::fflush(stdout);
    PostMessageW(main_window, kShowMain, 0, 0);
  };
  Tray::Built tray = Tray::create(std::move(spec), icon);
  std::printf("tray: %s, %s\n", tray.outcome.error.empty() ? "made" : tray.outcome.error.c_str(),
              tray.outcome.shown ? "shown" : "not shown");

  RegistryNotificationSettings settings;
  // No file is recorded, so the notifier's lines are dropped. The identity is not registered: the
  // demo leaves the registry alone, and the balloon shows without it.
  plimo::Diagnostics diagnostics;
  BalloonNotifier notifier(icon, settings, diagnostics);
  plimo::Status shown = notifier.show({"demo", "Plimo 新消息", "托盘图标和气泡通知都在这里", false}, [] {
    std::printf("balloon clicked\n");
    std::fflush(stdout);
  });
  std::printf("balloon: %s\n", shown ? "shown" : shown.error().c_str());
  std::fflush(stdout);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
