// activation-token: prints a fresh xdg-activation token of the Wayland compositor in
// WAYLAND_DISPLAY, as a launcher or a notification server gets one to hand to the program it
// brings forward. The token names no seat serial and no surface: the tests have no person whose
// input could vouch for it, and the test compositor takes such a token.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "wayland_globals.hpp"
#include "xdg-activation-v1-client-protocol.h"

namespace {

struct State {
  xdg_activation_v1* activation = nullptr;
  std::string token;
  bool done = false;

  void bind(wl_registry* registry, uint32_t name, const char* interface) {
    e2e_tools::bind_once(activation, registry, name, interface, xdg_activation_v1_interface);
  }
};

void on_done(void* data, xdg_activation_token_v1*, const char* token) {
  auto* state = static_cast<State*>(data);
  state->token = token;
  state->done = true;
}

const xdg_activation_token_v1_listener token_listener{on_done};

}  // namespace

int main() {
  State state;
  wl_display* display = e2e_tools::connect_with_globals(state);
  if (display == nullptr) return 1;
  if (state.activation == nullptr) {
    std::fprintf(stderr, "the compositor has no xdg_activation_v1\n");
    return 1;
  }
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(state.activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, &state);
  xdg_activation_token_v1_commit(token);
  while (!state.done && wl_display_dispatch(display) >= 0) {
  }
  if (!state.done) {
    std::fprintf(stderr, "the compositor gave no token\n");
    return 1;
  }
  std::printf("%s\n", state.token.c_str());
  xdg_activation_token_v1_destroy(token);
  xdg_activation_v1_destroy(state.activation);
  wl_display_disconnect(display);
  return 0;
}
