// virtual-pointer: puts a pointer device on the seat of the Wayland compositor in WAYLAND_DISPLAY
// and keeps it there until its standard input ends; prints "ready" once the compositor has it. A
// headless compositor has no pointer of its own, and a seat without one gives its clients no
// pointer events at all: the tests then move and click the seat's cursor through the compositor.
// A line "wheel N" on standard input turns its wheel N notches (down when N > 0, up when N < 0),
// answered with "turned" once the compositor has the turn.
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wayland_globals.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;

  void bind(wl_registry* registry, uint32_t name, const char* interface) {
    e2e_tools::bind_once(seat, registry, name, interface, wl_seat_interface);
    e2e_tools::bind_once(manager, registry, name, interface, zwlr_virtual_pointer_manager_v1_interface);
  }
};

}  // namespace

int main() {
  Globals globals;
  wl_display* display = e2e_tools::connect_with_globals(globals);
  if (display == nullptr) return 1;
  if (globals.seat == nullptr || globals.manager == nullptr) {
    std::fprintf(stderr, "the compositor has no seat or no virtual pointers\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  wl_display_roundtrip(display);
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    if (std::strncmp(line, "wheel ", 6) != 0) continue;
    const int notches = std::atoi(line + 6);
    using namespace std::chrono;
    const auto now = static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    // One notch of a mouse wheel, as libinput reports it: 15 degrees, one discrete step.
    zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer, now, WL_POINTER_AXIS_VERTICAL_SCROLL, wl_fixed_from_int(15 * notches), notches);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    std::printf("turned\n");
    std::fflush(stdout);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
