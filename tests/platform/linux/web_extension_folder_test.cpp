// Where the program looks for its web-process extension: a build folder, an installed tree that may
// have moved, and the folder the build installs to.
#include "platform/linux/web_extension_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace plimo::linux_backend {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModule = "libplimo-invoke.so";
constexpr const char* kRelative = "../lib/x86_64-linux-gnu/plimo-desktop/web-extensions";

void put_module(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / kModule) << "module";
}

TEST(WebExtensionFolder, TheFirstFolderThatHoldsTheModuleWins) {
  struct Case {
    const char* name;
    std::vector<std::string> holding;  // folders, relative to the temporary root, that get the module
    std::string expected;              // relative to the root; empty: none found
  };
  const std::vector<Case> cases = {
      {"a build folder", {"tree/bin/web-extensions"}, "tree/bin/web-extensions"},
      {"an installed tree, wherever it was moved", {"tree/lib/x86_64-linux-gnu/plimo-desktop/web-extensions"},
       "tree/lib/x86_64-linux-gnu/plimo-desktop/web-extensions"},
      {"the installed folder as the last resort", {"fallback"}, "fallback"},
      {"beside the program before the installed tree",
       {"tree/bin/web-extensions", "tree/lib/x86_64-linux-gnu/plimo-desktop/web-extensions", "fallback"},
       "tree/bin/web-extensions"},
      {"the installed tree before the fallback",
       {"tree/lib/x86_64-linux-gnu/plimo-desktop/web-extensions", "fallback"},
       "tree/lib/x86_64-linux-gnu/plimo-desktop/web-extensions"},
      {"nowhere", {}, ""},
  };
  for (const auto& c : cases) {
    plimo::testing::TempDir root;
    fs::create_directories(root.path() / "tree/bin");
    for (const auto& folder : c.holding) put_module(root.path() / folder);
    const auto found = find_web_extension_folder({root.path() / "tree/bin", kRelative,
                                                  (root.path() / "fallback").string(), kModule});
    if (c.expected.empty()) {
      EXPECT_FALSE(found.folder.has_value()) << c.name;
    } else {
      ASSERT_TRUE(found.folder.has_value()) << c.name;
      EXPECT_EQ(*found.folder, (root.path() / c.expected).string()) << c.name;
    }
  }
}

TEST(WebExtensionFolder, NoneFoundNamesEveryFolderLookedIn) {
  plimo::testing::TempDir root;
  // A folder of that name without the module, and a folder where the module's name is a folder,
  // hold no extension.
  fs::create_directories(root.path() / "bin/web-extensions");
  fs::create_directories(root.path() / "fallback" / kModule);
  const auto found = find_web_extension_folder({root.path() / "bin", kRelative, (root.path() / "fallback").string(), kModule});
  EXPECT_FALSE(found.folder.has_value());
  const std::vector<std::string> expected = {
      (root.path() / "bin/web-extensions").string(),
      (root.path() / "lib/x86_64-linux-gnu/plimo-desktop/web-extensions").string(),
      (root.path() / "fallback").string(),
  };
  EXPECT_EQ(found.looked_in, expected);
}

}  // namespace
}  // namespace plimo::linux_backend
