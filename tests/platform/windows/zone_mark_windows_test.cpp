// The zone mark read back through the stream's name. Wine keeps "<file>:Zone.Identifier" as a
// file of that name beside the marked one rather than as a stream, so these tests only ever go
// through CreateFileW on the stream name, which means the same on both.
#include "platform/windows/zone_mark.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/utf16_text.hpp"
#include "support/temp_dir.hpp"

namespace plimo::windows_backend {
namespace {

namespace fs = std::filesystem;

// The whole content of a file or stream, or nothing when it cannot be opened.
std::optional<std::string> read_named(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

void write_named(const std::wstring& name, const std::string& content) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

class ZoneMark : public ::testing::Test {
 protected:
  testing::TempDir dir{"zone-mark"};
};

TEST_F(ZoneMark, WritesExactlyThe26BytesIntoTheStream) {
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
  for (const wchar_t* name : {L"report.pdf", L"年度 报告 (1).pdf"}) {
    const std::wstring file = (dir.path() / name).wstring();
    write_named(file, "body");
    write_zone_mark(*utf8_from_utf16(file));
    EXPECT_EQ(read_named(file + L":Zone.Identifier"), mark);
    EXPECT_EQ(read_named(file), "body");
  }
}

TEST_F(ZoneMark, ReplacesALongerMarkOfAnEarlierSource) {
  const std::wstring file = (dir.path() / L"again.zip").wstring();
  write_named(file, "body");
  write_named(file + L":Zone.Identifier",
              "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/\r\nHostUrl=https://example.com/a.zip\r\n");
  write_zone_mark(*utf8_from_utf16(file));
  EXPECT_EQ(read_named(file + L":Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
}

TEST_F(ZoneMark, AFileThatIsNotThereIsNeitherMarkedNorMade) {
  const std::wstring file = (dir.path() / L"missing.pdf").wstring();
  write_zone_mark(*utf8_from_utf16(file));
  EXPECT_EQ(read_named(file), std::nullopt);
  EXPECT_EQ(read_named(file + L":Zone.Identifier"), std::nullopt);
}

}  // namespace
}  // namespace plimo::windows_backend
