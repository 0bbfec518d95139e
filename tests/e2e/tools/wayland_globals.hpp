// The start every Wayland test tool shares: connect to the compositor WAYLAND_DISPLAY names and
// bind, in one round trip, the globals the tool asks for.
#pragma once

#include <wayland-client.h>

#include <cstdio>
#include <cstring>

namespace e2e_tools {

// Binds the global named `interface` into `slot` when it is the one `wanted` describes and the
// slot is still empty.
template <class Proxy>
void bind_once(Proxy*& slot, wl_registry* registry, uint32_t name, const char* interface, const wl_interface& wanted) {
  if (slot == nullptr && std::strcmp(interface, wanted.name) == 0)
    slot = static_cast<Proxy*>(wl_registry_bind(registry, name, &wanted, 1));
}

// `globals.bind(registry, name, interface)` is called for every global the compositor offers.
// Null, with the reason on standard error, when there is no compositor to connect to.
template <class Globals>
wl_display* connect_with_globals(Globals& globals) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot connect to the Wayland display\n");
    return nullptr;
  }
  static const wl_registry_listener listener{
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        static_cast<Globals*>(data)->bind(registry, name, interface);
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(wl_display_get_registry(display), &listener, &globals);
  wl_display_roundtrip(display);
  return display;
}

}  // namespace e2e_tools
