// WebKit's DMA-BUF renderer gives blank windows with NVIDIA's proprietary driver under X11
// (WebKit bug 261874). Where that driver is loaded and the user has not chosen either way, the
// shell turns the renderer off before the first web view, as other WebKitGTK programs do.
// Toolkit-free: the caller says whether GTK opened an X11 display.
#pragma once

#include <filesystem>

namespace plimo::linux_backend {

inline constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

struct RendererFacts {
  bool nvidia_driver_loaded = false;
  bool x11 = false;
  // WEBKIT_DISABLE_DMABUF_RENDERER is in the environment, whatever its value: the user's choice.
  bool variable_set = false;
};

bool should_disable_dmabuf_renderer(const RendererFacts& facts);

// NVIDIA's own kernel driver, not nouveau: its /proc/driver/nvidia folder, or the module "nvidia"
// in <proc>/modules. `proc` is /proc but for the tests.
bool nvidia_driver_loaded(const std::filesystem::path& proc = "/proc");

// Reads the facts and sets the variable when they call for it; true when it was set. Before any
// thread that reads the environment has started.
bool choose_renderer(bool x11);

}  // namespace plimo::linux_backend
