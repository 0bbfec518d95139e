// xembed-tray: the smallest XEmbed system tray (the kind tint2 and similar panels offer), for the
// test display. It takes the screen's tray selection, announces itself, and docks every icon that
// asks: reparented into its own window, mapped and told it is embedded. It prints "ready" once it
// owns the selection and "docked <icon window id>" for each icon, and runs until it is ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

constexpr long kRequestDock = 0;     // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kEmbeddedNotify = 0;  // XEMBED_EMBEDDED_NOTIFY

void send_client_message(Display* display, Window to, Atom type, long mask, const long (&data)[5], Window about) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, to, False, mask, &event);
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Atom selection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);

  // Somewhere on screen, so a test can click the icons it holds.
  const Window tray = XCreateSimpleWindow(display, root, 0, 0, 200, 32, 0, 0, 0);
  XStoreName(display, tray, "xembed-tray");
  XMapWindow(display, tray);
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  if (XGetSelectionOwner(display, selection) != tray) {
    std::fprintf(stderr, "another tray holds the selection\n");
    return 1;
  }
  // Clients that started first wait for this announcement.
  const long announced[5] = {CurrentTime, static_cast<long>(selection), static_cast<long>(tray), 0, 0};
  send_client_message(display, root, manager, StructureNotifyMask, announced, root);
  XFlush(display);
  std::printf("ready\n");
  std::fflush(stdout);

  int docked = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != opcode ||
        event.xclient.data.l[1] != kRequestDock)
      continue;
    const auto icon = static_cast<Window>(event.xclient.data.l[2]);
    XReparentWindow(display, icon, tray, 32 * docked++, 0);
    XMapRaised(display, icon);
    const long embedded[5] = {CurrentTime, kEmbeddedNotify, 0, static_cast<long>(tray), 0};
    send_client_message(display, icon, xembed, NoEventMask, embedded, icon);
    XSync(display, False);
    std::printf("docked %lu\n", icon);
    std::fflush(stdout);
  }
}
