// The XDG base-directory rules for the folders the shell keeps its data in.
#include "platform/linux/known_folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace plimo::linux_backend {
namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class XdgFolders : public ::testing::Test {
 protected:
  // A null value unsets the variable, while an empty string sets it to empty; the tables below
  // test both as separate cases.
  void set(const char* name, const char* value) {
    // Only the first change of a name saves its value, so later rows cannot overwrite the original
    // with a test value.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The value is copied because the pointer from getenv may not survive the setenv below. An
      // empty optional records that the variable was not set at all.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  void TearDown() override {
    // Every name here is already in the map, so set adds nothing to it while the loop walks it.
    for (const auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// One value of xdg goes into both the data and the cache variable; an empty optional means that no
// folder can be named.
struct Case {
  const char* xdg;
  const char* home;
  std::optional<std::string> data;
  std::optional<std::string> cache;
};

TEST_F(XdgFolders, XdgVariablesWinWhenAbsoluteElseTheHomeFolder) {
  // A relative or empty XDG value counts as unset, and a relative HOME as none. A trailing slash
  // on HOME must not double up: "/home/u/" gives "/home/u/.cache", and "/" gives "/.cache".
  const Case cases[] = {
      {"/xdg/dir", "/home/u", "/xdg/dir", "/xdg/dir"},
      {nullptr, "/home/u", "/home/u/.local/share", "/home/u/.cache"},
      {"", "/home/u", "/home/u/.local/share", "/home/u/.cache"},
      {"relative/dir", "/home/u", "/home/u/.local/share", "/home/u/.cache"},
      {nullptr, "/home/u/", "/home/u/.local/share", "/home/u/.cache"},
      {nullptr, "/", "/.local/share", "/.cache"},
      {nullptr, "relative", std::nullopt, std::nullopt},
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {"/xdg/dir", nullptr, "/xdg/dir", "/xdg/dir"},
  };
  for (const auto& c : cases) {
    set("XDG_DATA_HOME", c.xdg);
    set("XDG_CACHE_HOME", c.xdg);
    set("HOME", c.home);
    SCOPED_TRACE(std::string("XDG=") + (c.xdg ? c.xdg : "(unset)") +
                 " HOME=" + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(xdg_data_home(), c.data);
    EXPECT_EQ(xdg_cache_home(), c.cache);
    EXPECT_EQ(LinuxKnownFolders().local_app_data(), c.data);
  }
}

// Only the path is worked out here, so folders such as /data/dl need not exist. $HOME is expanded
// only as a whole name: "$HOMEx/d" is not taken as a path under the home folder and falls back to
// Downloads.
TEST_F(XdgFolders, DownloadFolderFromUserDirsElseHomeDownloads) {
  testing::TempDir config("user-dirs");
  struct DownloadCase {
    const char* line;  // what user-dirs.dirs says, or nothing for no file
    const char* home;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, "/home/u", "/home/u/Downloads"},
      {nullptr, "/home/u/", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/下载\"", "/home/u", "/home/u/下载"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", "/home/u", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u", "/home/u"},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"", "/home/u", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"relative\"", "/home/u", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEx/d\"", "/home/u", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", nullptr, "/data/dl"},
      {nullptr, nullptr, std::nullopt},
  };
  set("XDG_CONFIG_HOME", config.string().c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line ? c.line : "(no file)") + " HOME=" + (c.home ? c.home : "(unset)"));
    // The previous row's file must go first, or a row without a line would still read it.
    std::filesystem::remove(config / "user-dirs.dirs");
    // Another folder's entry comes first, so the lookup has to go past it to the download line.
    if (c.line) std::ofstream(config / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" << c.line << "\n";
    set("HOME", c.home);
    EXPECT_EQ(xdg_download_dir(), c.expected);
  }
}

// A fresh account has no Downloads folder; downloads make it, parents and all, as browsers do. A
// place where no folder can be had gives none.
TEST_F(XdgFolders, TheDownloadFolderIsMadeWhenMissing) {
  namespace fs = std::filesystem;
  testing::TempDir home("home");
  const fs::path config = home / ".config";
  // Made up front because ofstream creates the file but not its parent folder.
  fs::create_directories(config);
  set("HOME", home.string().c_str());
  set("XDG_CONFIG_HOME", config.string().c_str());
  // A plain file that stands where the last two rows want a folder, once as the folder itself and
  // once as its parent.
  std::ofstream(home / "a file") << "not a folder";
  struct FolderCase {
    const char* line;  // what user-dirs.dirs says, or nothing for no file
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, home.string() + "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/deep/下载\"", home.string() + "/deep/下载"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a file\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a file/below\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(no file)");
    fs::remove(config / "user-dirs.dirs");
    if (c.line) std::ofstream(config / "user-dirs.dirs") << c.line << "\n";
    // The first call has to make the folder, the second finds it already there; both must give the
    // same answer, and a failure must stay one.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(LinuxKnownFolders().downloads(), c.expected) << "call " << call;
      if (c.expected) {
        EXPECT_TRUE(fs::is_directory(*c.expected));
      }
    }
  }
  EXPECT_TRUE(fs::is_regular_file(home / "a file")) << "a file in the way stays";
}

}  // namespace
}  // namespace plimo::linux_backend
