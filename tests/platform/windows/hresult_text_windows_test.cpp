// How a failed call's HRESULT reads: the system's message with the code after it, or the code alone.
#include "platform/windows/hresult_text.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace plimo::windows_backend {
namespace {

TEST(HresultText, TheMessageThenTheCodeInEightUpperCaseDigits) {
  for (const long known : {static_cast<long>(E_INVALIDARG), static_cast<long>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND))}) {
    const std::string text = hresult_text(known);
    char code[16];
    std::snprintf(code, sizeof code, " (0x%08lX)", static_cast<unsigned long>(known));
    ASSERT_GT(text.size(), std::string(code).size()) << text;
    EXPECT_TRUE(text.ends_with(code)) << text;
    // The system's message without its line break.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.front(), ' ') << text;
  }
}

TEST(HresultText, ACodeWithoutAMessageStandsAlone) {
  EXPECT_EQ(hresult_text(static_cast<long>(0x8BADF00Dul)), "0x8BADF00D");
  EXPECT_EQ(hresult_text(static_cast<long>(0x80FF1234ul)), "0x80FF1234");
}

}  // namespace
}  // namespace plimo::windows_backend
