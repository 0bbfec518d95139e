// The known folders as the shell names them, compared with what the system says elsewhere.
#include "platform/windows/known_folders.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/utf16_text.hpp"
#include "support/temp_dir.hpp"

namespace plimo::windows_backend {
namespace {

std::wstring environment(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

TEST(WindowsKnownFolders, LocalAppDataIsTheUsersLocalApplicationDataFolder) {
  const std::wstring expected = environment(L"LOCALAPPDATA");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(WindowsKnownFolders().local_app_data(), utf8_from_utf16(expected));
}

// Where the user moved Downloads: the per-user shell folders, value named by the folder's id.
constexpr const wchar_t* kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* kDownloadsId = L"{374DE290-123F-4565-9164-39C4925E467B}";

// Downloads is moved for the test, to a folder whose name is not ASCII, and moved back after.
TEST(WindowsKnownFolders, DownloadsFollowsTheFolderWhereverTheUserPutIt) {
  WindowsKnownFolders folders;
  const std::optional<std::string> before = folders.downloads();
  ASSERT_TRUE(before);
  EXPECT_TRUE(std::filesystem::path(*utf16_from_utf8(*before)).is_absolute()) << *before;

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
  std::wstring earlier(1024, L'\0');
  DWORD earlier_type = 0;
  DWORD earlier_bytes = static_cast<DWORD>(earlier.size() * sizeof(wchar_t));
  const bool had_value = RegQueryValueExW(key, kDownloadsId, nullptr, &earlier_type,
                                          reinterpret_cast<BYTE*>(earlier.data()), &earlier_bytes) == ERROR_SUCCESS;

  testing::TempDir dir{"downloads"};
  const std::wstring moved = (dir / L"下载 文件").wstring();
  std::filesystem::create_directory(moved);
  RegSetValueExW(key, kDownloadsId, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(moved.c_str()),
                 static_cast<DWORD>((moved.size() + 1) * sizeof(wchar_t)));
  const std::optional<std::string> after = folders.downloads();
  if (had_value)
    RegSetValueExW(key, kDownloadsId, 0, earlier_type, reinterpret_cast<const BYTE*>(earlier.data()), earlier_bytes);
  else
    RegDeleteValueW(key, kDownloadsId);
  RegCloseKey(key);

  EXPECT_EQ(after, utf8_from_utf16(moved));
  EXPECT_EQ(folders.downloads(), before);
}

}  // namespace
}  // namespace plimo::windows_backend
