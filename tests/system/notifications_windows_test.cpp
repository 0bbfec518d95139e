// The toast icon below a local data folder whose name is outside ASCII, as under a user name in
// Chinese: the file lands in that folder, and the identity names it in UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/file_io.hpp"
#include "config/app_config.hpp"
#include "support/fake_notifier.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/temp_dir.hpp"
#include "system/notifications.hpp"

namespace plimo::system {
namespace {

TEST(NotificationsOnWindows, TheIconPathOfAFolderOutsideAsciiIsUtf8) {
  testing::TempDir dir{"notify-icon"};
  const std::wstring folder_name = L"用户 Zoë";
  const std::string folder_text = dir.string() + "\\用户 Zoë";
  ASSERT_TRUE(std::filesystem::create_directory(dir.path() / folder_name));

  testing::FakeNotifier notifier;
  testing::FakeWebViewHost web;
  Addresses addresses = *Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"});
  Bridge bridge(addresses, web);
  ThreadPool work("notify-test", 0, 1, std::chrono::seconds(1));
  Diagnostics diagnostics;
  const std::string app_id(config::app_identifier());
  Notifications notifications(notifier, bridge, work, [] {}, diagnostics, app_id);

  notifications.register_identity(folder_text);

  const std::filesystem::path icon = dir.path() / folder_name / app_id / "toast-icon.png";
  EXPECT_EQ(read_whole_file(icon), std::optional<std::string>(config::toast_icon_png()));
  const auto identities = notifier.identities();
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].icon_path, std::optional<std::string>(folder_text + "\\" + app_id + "\\toast-icon.png"));
}

}  // namespace
}  // namespace plimo::system
