// The identity registration read back from the registry and from the process.
#include "platform/windows/app_identity.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <shobjidl.h>

#include <iostream>
#include <optional>
#include <string>

#include "base/utf16_text.hpp"

namespace plimo::windows_backend {
namespace {

// Each test registers an identity and then reads this per-user key directly, so the result is
// judged by what reached the registry as well as by what the call returned. The last part of the
// path has to equal the identifier the tests register. The fixture deletes the key around each
// test, which keeps values from carrying over; the identifier declared for the process is not
// reset.
constexpr const wchar_t* kKey = L"Software\\Classes\\AppUserModelId\\org.example.identity-test";

struct StringValue {
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring data;
};

// A missing key, a missing value and a failed query all give nullopt.
std::optional<StringValue> read_value(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  StringValue value;
  wchar_t buffer[1024] = {};
  // In and out: the buffer's 2048 bytes going in, the size of the stored data coming back.
  value.bytes = sizeof buffer;
  const LONG status = RegQueryValueExW(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(buffer), &value.bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // Copies up to the first zero, so data can't show whether a terminator was stored; bytes can.
  value.data = buffer;
  return value;
}

class AppIdentity : public ::testing::Test {
 protected:
  // Also clears what an interrupted run left behind. The result is ignored because the key is
  // normally absent here.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

  // The space and the Chinese characters exercise the conversion to UTF-16. Only the text matters:
  // no test creates the file.
  const std::string icon = "C:\\Users\\测试 user\\AppData\\Local\\org.example.identity-test\\toast-icon.png";
};

TEST_F(AppIdentity, DeclaresTheIdentifierAndRegistersNameAndIcon) {
  const IdentityRegistration outcome = register_app_identity({"org.example.identity-test", "Plimo", icon});
  EXPECT_EQ(outcome.declaration_error, "");
  EXPECT_TRUE(outcome.failed_values.empty());

  const std::optional<StringValue> name = read_value(L"DisplayName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(name->data, L"Plimo");
  // Five letters and the zero make 6 units, 12 bytes.
  EXPECT_EQ(name->bytes, 6 * sizeof(wchar_t));  // the terminating zero counted
  const std::optional<StringValue> icon_uri = read_value(L"IconUri");
  ASSERT_TRUE(icon_uri);
  EXPECT_EQ(icon_uri->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(icon_uri->data, *utf16_from_utf8(icon));
  EXPECT_EQ(icon_uri->bytes, (icon_uri->data.size() + 1) * sizeof(wchar_t));

  // Wine takes the declaration but cannot tell it back (E_NOTIMPL); Windows can.
  PWSTR declared = nullptr;
  const HRESULT asked = GetCurrentProcessExplicitAppUserModelID(&declared);
  if (asked == E_NOTIMPL) {
    std::cout << "[   NOTE   ] the declared identifier cannot be read back on this system\n";
  } else {
    ASSERT_EQ(asked, S_OK);
    EXPECT_EQ(std::wstring(declared), L"org.example.identity-test");
    // The system allocated the string for the caller, so it is released once it has been compared.
    CoTaskMemFree(declared);
  }
}

TEST_F(AppIdentity, AStartWithoutAnIconKeepsTheIconOfAnEarlierOne) {
  register_app_identity({"org.example.identity-test", "Plimo", icon});
  const IdentityRegistration outcome = register_app_identity({"org.example.identity-test", "Plimo", std::nullopt});
  EXPECT_TRUE(outcome.failed_values.empty());
  // value_or turns a missing value into an empty string, so the test fails on the comparison
  // instead of throwing.
  EXPECT_EQ(read_value(L"DisplayName").value_or(StringValue{}).data, L"Plimo");
  EXPECT_EQ(read_value(L"IconUri").value_or(StringValue{}).data, *utf16_from_utf8(icon));
}

TEST_F(AppIdentity, WithoutAnyIconThereIsNoIconValue) {
  register_app_identity({"org.example.identity-test", "Plimo", std::nullopt});
  EXPECT_TRUE(read_value(L"DisplayName"));
  // Relies on SetUp having removed the key. With the test above, this pins down that a missing
  // icon neither writes nor deletes IconUri.
  EXPECT_FALSE(read_value(L"IconUri"));
}

}  // namespace
}  // namespace plimo::windows_backend
