// The DMA-BUF renderer is turned off only for NVIDIA's driver under X11 when the user has not
// chosen, and the driver is recognised from what /proc shows.
#include "platform/linux/dmabuf_renderer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace plimo::linux_backend {
namespace {

// Checks the two halves of the renderer decision apart from each other: first the rule that turns
// three facts into a yes or no, then how one of those facts, the loaded driver, is read from a
// proc tree. The first test hands the facts in directly and so needs no files; the second builds a
// temporary tree for each row.
TEST(DmabufRenderer, TurnedOffOnlyForNvidiaUnderX11WithoutTheUsersChoice) {
  struct Case {
    RendererFacts facts;
    bool disable;
  };
  // All eight combinations of the three facts are listed, so a rule that ignores any one of them
  // fails on some row.
  const Case cases[] = {
      {{.nvidia_driver_loaded = true, .x11 = true, .variable_set = false}, true},
      {{.nvidia_driver_loaded = true, .x11 = true, .variable_set = true}, false},
      {{.nvidia_driver_loaded = true, .x11 = false, .variable_set = false}, false},
      {{.nvidia_driver_loaded = true, .x11 = false, .variable_set = true}, false},
      {{.nvidia_driver_loaded = false, .x11 = true, .variable_set = false}, false},
      {{.nvidia_driver_loaded = false, .x11 = true, .variable_set = true}, false},
      {{.nvidia_driver_loaded = false, .x11 = false, .variable_set = false}, false},
      {{.nvidia_driver_loaded = false, .x11 = false, .variable_set = true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_disable_dmabuf_renderer(c.facts), c.disable)
        << "driver " << c.facts.nvidia_driver_loaded << " x11 " << c.facts.x11 << " set " << c.facts.variable_set;
}

TEST(DmabufRenderer, RecognisesNvidiasDriverInProc) {
  struct Case {
    const char* what;
    bool driver_folder;
    std::string modules;
    bool loaded;
  };
  // Either sign is enough alone: the first row has the folder without a modules file, the second
  // the reverse. The module name must match whole, since nvidia_uvm begins with nvidia yet does
  // not count.
  const Case cases[] = {
      {"the driver's folder", true, "", true},
      {"the module", false, "snd 1 0 - Live 0x0\nnvidia 56807424 1 nvidia_modeset, Live 0x0\n", true},
      {"nouveau", false, "nouveau 2269184 3 - Live 0x0\ndrm 643072 5 nouveau, Live 0x0\n", false},
      {"only a companion module", false, "nvidia_uvm 1384448 0 - Live 0x0\n", false},
      {"nothing", false, "", false},
  };
  for (const auto& c : cases) {
    // A new tree for each row keeps one row's folder or modules file from deciding the next.
    testing::TempDir proc("proc");
    if (c.driver_folder) testing::write_file(proc / "driver/nvidia/version", "NVRM version");
    if (!c.modules.empty()) testing::write_file(proc / "modules", c.modules);
    EXPECT_EQ(nvidia_driver_loaded(proc.path()), c.loaded) << c.what;
  }
}

}  // namespace
}  // namespace plimo::linux_backend
