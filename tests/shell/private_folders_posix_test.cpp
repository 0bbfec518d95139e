// The program's data folder and what set-up makes in it are for the user alone, whatever the umask,
// and a folder an earlier version left open is closed at start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "config/app_config.hpp"
#include "shell/program.hpp"
#include "support/done.hpp"
#include "support/fake_notifier.hpp"
#include "support/fake_platform_services.hpp"
#include "support/fake_secret_store.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/temp_dir.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

class PrivateFoldersTest : public ::testing::Test {
 protected:
  // The usual umask, under which plain folders come out readable by everyone.
  void SetUp() override { saved_umask_ = ::umask(022); }
  void TearDown() override { ::umask(saved_umask_); }

  Status set_up_with_data_home(const fs::path& data_home) {
    testing::FakeKnownFolders folders{data_home.string()};
    Program app(*Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"}),
                {web, folders, desktop, save_dialog, clipboard, secrets, notifier}, diagnostics);
    return app.set_up();
  }

  testing::TempDir dir{"private"};
  testing::FakeWebViewHost web;
  testing::FakeDesktop desktop;
  testing::FakeSaveDialog save_dialog;
  testing::FakeClipboard clipboard;
  testing::FakeSecretStore secrets;
  testing::FakeNotifier notifier;
  Diagnostics diagnostics;
  mode_t saved_umask_ = 0;
};

TEST_F(PrivateFoldersTest, SetUpMakesItsFoldersForTheOwnerOnly) {
  // A data home that does not exist yet is made the same way, as the XDG rules ask.
  const fs::path data_home = dir / "home" / "share";
  ASSERT_TRUE(testing::done(set_up_with_data_home(data_home)));
  const fs::path app_dir = data_home / std::string(config::app_identifier());
  for (const fs::path& folder : {data_home, app_dir, app_dir / "logs", app_dir / "plimo-cache"}) {
    SCOPED_TRACE(folder.string());
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
  }
}

TEST_F(PrivateFoldersTest, AnEarlierVersionsOpenFolderIsClosedAtStart) {
  const fs::path app_dir = dir / std::string(config::app_identifier());
  fs::create_directories(app_dir / "logs");
  fs::permissions(app_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(testing::done(set_up_with_data_home(dir.path())));
  EXPECT_EQ(mode_of(app_dir), fs::perms::owner_all);
  EXPECT_EQ(mode_of(app_dir / "plimo-cache"), fs::perms::owner_all) << "made now, so made private";
}

}  // namespace
}  // namespace plimo
