#include "platform/linux/dmabuf_renderer.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace plimo::linux_backend {

bool should_disable_dmabuf_renderer(const RendererFacts& facts) {
  return facts.nvidia_driver_loaded && facts.x11 && !facts.variable_set;
}

bool nvidia_driver_loaded(const std::filesystem::path& proc) {
  std::error_code error;
  if (std::filesystem::is_directory(proc / "driver" / "nvidia", error)) return true;
  // Each line starts with the module's name and a space; "nvidia_drm" and friends come with the
  // driver but say nothing that "nvidia" itself does not.
  std::ifstream modules(proc / "modules");
  std::string line;
  while (std::getline(modules, line))
    if (line.rfind("nvidia ", 0) == 0) return true;
  return false;
}

bool choose_renderer(bool x11) {
  const RendererFacts facts{
      .nvidia_driver_loaded = nvidia_driver_loaded(),
      .x11 = x11,
      .variable_set = std::getenv(kDisableDmabufVariable) != nullptr,
  };
  if (!should_disable_dmabuf_renderer(facts)) return false;
  return setenv(kDisableDmabufVariable, "1", 0) == 0;
}

}  // namespace plimo::linux_backend
