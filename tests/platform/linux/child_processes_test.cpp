// Children found by the program they run, in a proc tree made for the test: the stat line's fields
// counted from the last parenthesis, zombies left out, only the first argument's last part compared.
#include "platform/linux/child_processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace plimo::linux_backend {
namespace {

// Builds a small proc tree, one folder per table row, and checks two lookups against it:
// is_running_child for a single process number and running_children for the whole tree. Each row
// names the folder, its stat line and its arguments, and says whether it counts as a live child of
// process 42 running the program. The rows marked as found also build the list that the tree-wide
// scan must return.
constexpr int kParent = 42;
constexpr const char* kProgram = "WebKitNetworkProcess";

struct Entry {
  const char* folder;
  const char* stat;     // nullptr: no stat file
  std::string cmdline;  // the NUL-separated arguments
  bool found;
  const char* what;
};

TEST(ChildProcesses, FindsLiveChildrenRunningTheProgram) {
  using namespace std::string_literals;
  // The literal is split after each NUL because "\0" followed by 7 or 12 would be read as one
  // octal escape. The s suffix keeps the embedded NULs, where a plain C string would end at the
  // first.
  const std::string argv = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess\0" "7\0" "12\0"s;
  // Rows 104 and 105 mirror each other: fields counted from the first parenthesis would give Z 1
  // and S 42, from the last one S 42 and S 43, so only 104 is a live child of 42.
  const Entry entries[] = {
      {"100", "100 (WebKitNetworkPr) S 42 100 100 0", argv, true, "a sleeping child"},
      {"101", "101 (WebKitNetworkPr) R 42 1 1 0", "WebKitNetworkProcess\0"s, true, "a bare program name"},
      {"102", "102 (WebKitNetworkPr) Z 42 1 1 0", argv, false, "a zombie"},
      {"103", "103 (WebKitNetworkPr) S 43 1 1 0", argv, false, "another process's child"},
      {"104", "104 (a) Z 1 (b) S 42 1 1 0", argv, true, "a command holding \") Z 1 (\""},
      {"105", "105 (x) S 42 (y) S 43 1 1 0", argv, false, "a command holding \") S 42 (\""},
      {"106", "106 (W) S 42 1 1 0", "/opt/WebKitNetworkProcessHelper\0"s, false, "a longer program name"},
      {"107", "107 (W) S 42 1 1 0", "/opt/NotWebKitNetworkProcess\0"s, false, "a name ending in the program's"},
      {"108", "108 (W) S 42 1 1 0", "/WebKitNetworkProcess/other\0"s, false, "a folder named like the program"},
      {"109", "109 (W) S 42 1 1 0", "", false, "no arguments (ended, or a kernel thread)"},
      {"110", nullptr, argv, false, "no stat file"},
      {"111", "111 (WebKitNetworkPr", argv, false, "a cut stat line"},
      {"112", "112 (W) S x42 1 1 0", argv, false, "a parent that is no number"},
      {"113a", "113 (W) S 42 1 1 0", argv, false, "a folder that is no process number"},
      {"self", "114 (W) S 42 1 1 0", argv, false, "a named folder"},
  };
  testing::TempDir proc("proc");
  std::vector<int> expected;
  for (const auto& e : entries) {
    const auto folder = proc / e.folder;
    std::filesystem::create_directory(folder);
    if (e.stat != nullptr) std::ofstream(folder / "stat") << e.stat << '\n';
    std::ofstream(folder / "cmdline", std::ios::binary) << e.cmdline;
    if (e.found) expected.push_back(std::stoi(e.folder));
    const std::string_view name = e.folder;
    // The single lookup takes a number, so other folder names are left to the scan below: stoi
    // would turn "113a" into 113 and throw on "self".
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      EXPECT_EQ(is_running_child(proc.path(), std::stoi(e.folder), kParent, kProgram), e.found) << e.what;
    }
  }
  auto found = running_children(proc.path(), kParent, kProgram);
  // Folder iteration has no fixed order, while expected follows the table: 100, 101, 104.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(running_children(proc / "missing", kParent, kProgram).empty());
}

}  // namespace
}  // namespace plimo::linux_backend
