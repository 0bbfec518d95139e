// virtual-keyboard keys KEY... | type TEXT | hold MOD: presses keys (xdotool's names: "ctrl+a",
// "Return", "F5") or types text through a virtual keyboard on the seat of the Wayland compositor in
// WAYLAND_DISPLAY, into whatever has the keyboard focus there; or holds a modifier down ("ctrl",
// for Ctrl + wheel) from printing "held" until its standard input ends. The keyboard carries the usual "us"
// keymap, the one GTK assumes before any keyboard has told it otherwise, so the key codes mean the
// same to the toolkit's key bindings whichever keymap it looks them up in.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland_globals.hpp"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;

  void bind(wl_registry* registry, uint32_t name, const char* interface) {
    e2e_tools::bind_once(seat, registry, name, interface, wl_seat_interface);
    e2e_tools::bind_once(manager, registry, name, interface, zwp_virtual_keyboard_manager_v1_interface);
  }
};

struct Stroke {
  xkb_keycode_t code = 0;
  // The modifiers that choose the key's level: Shift, or Num Lock on the keypad.
  uint32_t level_mods = 0;
};

class Keyboard {
 public:
  Keyboard(wl_display* display, zwp_virtual_keyboard_v1* keyboard, xkb_keymap* keymap)
      : display_(display), keyboard_(keyboard), keymap_(keymap) {}

  // The key that gives `sym` in the first layout, and the modifiers that choose its level.
  std::optional<Stroke> find(xkb_keysym_t sym) const {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_); ++code) {
      for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap_, code, 0); ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms);
        if (count != 1 || syms[0] != sym) continue;
        xkb_mod_mask_t masks[4] = {};
        if (xkb_keymap_key_get_mods_for_level(keymap_, code, 0, level, masks, 4) == 0) continue;
        return Stroke{code, masks[0]};
      }
    }
    return std::nullopt;
  }

  uint32_t mask(const char* name) const {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
    return index == XKB_MOD_INVALID ? 0 : 1u << index;
  }

  void press(const Stroke& stroke, uint32_t mods) {
    mods |= stroke.level_mods;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
    // Evdev codes are the keymap's codes less 8.
    zwp_virtual_keyboard_v1_key(keyboard_, now(), stroke.code - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
    pause(15);
    zwp_virtual_keyboard_v1_key(keyboard_, now(), stroke.code - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    pause(30);
  }

  void hold(uint32_t mods) {
    zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
    pause(30);
  }

  void pause(int ms) {
    wl_display_flush(display_);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

 private:
  static uint32_t now() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  wl_display* display_;
  zwp_virtual_keyboard_v1* keyboard_;
  xkb_keymap* keymap_;
};

// "ctrl+shift+i": the modifiers' mask and the key.
bool parse_key(const Keyboard& keyboard, const std::string& text, uint32_t& mods, Stroke& stroke) {
  mods = 0;
  std::string rest = text;
  for (std::size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size(); rest = rest.substr(plus + 1)) {
    const std::string mod = rest.substr(0, plus);
    if (mod == "ctrl" || mod == "control") mods |= keyboard.mask(XKB_MOD_NAME_CTRL);
    else if (mod == "shift") mods |= keyboard.mask(XKB_MOD_NAME_SHIFT);
    else if (mod == "alt") mods |= keyboard.mask(XKB_MOD_NAME_ALT);
    else if (mod == "super" || mod == "logo") mods |= keyboard.mask(XKB_MOD_NAME_LOGO);
    else return false;
  }
  xkb_keysym_t sym = xkb_keysym_from_name(rest.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (sym == XKB_KEY_NoSymbol) sym = xkb_keysym_from_name(rest.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  auto found = sym == XKB_KEY_NoSymbol ? std::nullopt : keyboard.find(sym);
  if (!found) return false;
  stroke = *found;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (mode != "keys" && mode != "type" && mode != "hold") {
    std::fprintf(stderr, "usage: %s keys KEY... | type TEXT | hold MOD\n", argv[0]);
    return 2;
  }
  Globals globals;
  wl_display* display = e2e_tools::connect_with_globals(globals);
  if (display == nullptr) return 1;
  if (globals.seat == nullptr || globals.manager == nullptr) {
    std::fprintf(stderr, "the compositor has no seat or no virtual keyboards\n");
    return 1;
  }

  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* keymap_text = keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  if (keymap_text == nullptr) {
    std::fprintf(stderr, "cannot make the us keymap\n");
    return 1;
  }
  const std::size_t size = std::strlen(keymap_text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, keymap_text, size) != static_cast<ssize_t>(size)) {
    std::fprintf(stderr, "cannot hand over the keymap\n");
    return 1;
  }
  zwp_virtual_keyboard_v1* device = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
  zwp_virtual_keyboard_v1_keymap(device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
  wl_display_roundtrip(display);
  close(fd);

  Keyboard keyboard(display, device, keymap);
  keyboard.pause(100);
  int status = 0;
  if (mode == "hold") {
    uint32_t mods = 0;
    Stroke unused;
    // The modifier's mask, read as the modifier of a key that is never pressed.
    if (!parse_key(keyboard, std::string(argv[2]) + "+a", mods, unused) || mods == 0) {
      std::fprintf(stderr, "no such modifier: %s\n", argv[2]);
      status = 2;
    } else {
      keyboard.hold(mods);
      wl_display_roundtrip(display);
      std::printf("held\n");
      std::fflush(stdout);
      while (std::fgetc(stdin) != EOF) {
      }
      keyboard.hold(0);
    }
  } else if (mode == "keys") {
    for (int i = 2; i < argc; ++i) {
      uint32_t mods = 0;
      Stroke stroke;
      if (!parse_key(keyboard, argv[i], mods, stroke)) {
        std::fprintf(stderr, "no such key: %s\n", argv[i]);
        status = 2;
        break;
      }
      keyboard.press(stroke, mods);
    }
  } else {
    for (const unsigned char c : std::string(argv[2])) {
      auto stroke = c < 0x80 ? keyboard.find(xkb_utf32_to_keysym(c)) : std::nullopt;
      if (!stroke) {
        std::fprintf(stderr, "cannot type 0x%02x with the us keymap\n", c);
        status = 2;
        break;
      }
      keyboard.press(*stroke, 0);
    }
  }
  // The last key must reach the client before the keyboard goes away.
  wl_display_roundtrip(display);
  keyboard.pause(100);
  zwp_virtual_keyboard_v1_destroy(device);
  wl_display_roundtrip(display);
  free(keymap_text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  wl_display_disconnect(display);
  return status;
}
