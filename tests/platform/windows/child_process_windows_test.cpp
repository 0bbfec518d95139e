// The programs the backends start: the command lines they get, and, with a stand-in program in
// place of PowerShell (a stub under Wine), how the clipboard step runs one and what reaches it.
#include "platform/windows/child_process.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/clipboard_program.hpp"
#include "base/utf16_text.hpp"
#include "platform/windows/windows_desktop.hpp"
#include "support/done.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace plimo::windows_backend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::wstring> wide_all(const std::vector<std::string>& argv) {
  std::vector<std::wstring> out;
  for (const auto& argument : argv) out.push_back(*utf16_from_utf8(argument));
  return out;
}

// The line split back as the shell's own parser does it.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(parts, parts + count);
  LocalFree(parts);
  return out;
}

std::string utf8(const std::wstring& text) { return utf8_from_utf16(text).value_or("(not UTF-16)"); }

TEST(CommandLine, QuotesOnlyWhatTheParsersWouldOtherwiseChange) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"line\nbreak", L"\"line\nbreak\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      {L"a\"b", L"\"a\\\"b\""},
      // Backslashes are literal unless a quote follows them.
      {L"C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      {L"\\\\server\\share\\", L"\\\\server\\share\\"},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"C:\\Program Files\\\\", L"\"C:\\Program Files\\\\\\\\\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
      {L"end with quote\"", L"\"end with quote\\\"\""},
      {L"文件 名", L"\"文件 名\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.argument));
    EXPECT_EQ(quote_argument(c.argument), c.quoted);
    const std::vector<std::wstring> parsed = split(L"program " + c.quoted + L" next");
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[1], c.argument);
    EXPECT_EQ(parsed[2], L"next");
  }
}

// Where the system says its own folders are, as the programs' paths must begin.
std::wstring folder_from(UINT(WINAPI* query)(LPWSTR, UINT)) {
  std::wstring folder(MAX_PATH, L'\0');
  folder.resize(query(folder.data(), MAX_PATH));
  return folder;
}

TEST(CommandLine, TheDesktopAndClipboardCommandsAreTheFixedOnesByTheirFullPaths) {
  const std::wstring system = folder_from(GetSystemDirectoryW);
  const std::wstring windows = folder_from(GetSystemWindowsDirectoryW);
  ASSERT_FALSE(system.empty());
  ASSERT_FALSE(windows.empty());
  const std::wstring rundll32 = quote_argument(system + L"\\rundll32.exe");
  const std::wstring explorer = quote_argument(windows + L"\\explorer.exe");
  struct Case {
    std::optional<std::wstring> line;
    std::wstring expected;
  } cases[] = {
      {open_external_command("https://example.com/a/b?q=1&r=%22x%22#frag"),
       rundll32 + L" url.dll,FileProtocolHandler https://example.com/a/b?q=1&r=%22x%22#frag"},
      {open_external_command("mailto:someone@example.com"), rundll32 + L" url.dll,FileProtocolHandler mailto:someone@example.com"},
      // Explorer takes the switch outside the quotes only, and the path whole only inside them: it
      // splits at commas too.
      {reveal_command("C:\\Users\\ann\\Downloads\\report.pdf"),
       explorer + L" /select,\"C:\\Users\\ann\\Downloads\\report.pdf\""},
      {reveal_command("C:\\Users\\Ann Lee\\Downloads\\年度 报告.pdf"),
       explorer + L" /select,\"C:\\Users\\Ann Lee\\Downloads\\年度 报告.pdf\""},
      {reveal_command("C:\\Users\\ann\\Downloads\\a,b,c.pdf"),
       explorer + L" /select,\"C:\\Users\\ann\\Downloads\\a,b,c.pdf\""},
      {command_line(wide_all(clipboard_command().value_or(std::vector<std::string>{"(none)"}))),
       quote_argument(system + L"\\WindowsPowerShell\\v1.0\\powershell.exe") +
           L" -NoProfile -NonInteractive -STA -Command \"$ErrorActionPreference='Stop'; "
           L"Add-Type -AssemblyName System.Windows.Forms; Add-Type -AssemblyName System.Drawing; "
           L"$im=[System.Drawing.Image]::FromFile($env:PLIMO_CLIP_IMAGE); "
           L"try { [System.Windows.Forms.Clipboard]::SetImage($im) } finally { $im.Dispose() }\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.line, c.expected);
  }
  // The program named is the system's own: Wine ships its File Explorer where Windows does.
  EXPECT_TRUE(fs::exists(windows + L"\\explorer.exe"));
  EXPECT_TRUE(fs::exists(system + L"\\rundll32.exe"));
  EXPECT_EQ(open_external_command("https://example.com/\xFF"), std::nullopt);
  EXPECT_EQ(reveal_command("C:\\bad\xC3"), std::nullopt);
  EXPECT_EQ(reveal_command("C:\\a\"b.pdf"), std::nullopt);
}

// Sets an environment variable of this process for one test.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
};

std::string stand_in_path() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return *utf8_from_utf16((fs::path(self).parent_path() / L"plimo-stand-in.exe").wstring());
}

// Nothing until the report is there and can be opened: the program moving it into place may hold
// it for a moment after the move.
std::optional<json> read_report(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  json report = json::parse(in, nullptr, false);
  if (report.is_discarded()) return std::nullopt;
  return report;
}

class StandIn : public ::testing::Test {
 protected:
  // The image's folder has a space and Chinese in its name, as a user's temporary folder may.
  StandIn() { fs::create_directories(image.parent_path()); }

  testing::TempDir dir{"stand-in"};
  const fs::path report = dir / "report.json";
  const ScopedVariable report_variable{L"PLIMO_STAND_IN_REPORT", report.wstring()};
  const fs::path image = dir / L"剪贴 板" / L"image.png";
  const std::string image_text = *utf8_from_utf16(image.wstring());
  const std::string program = stand_in_path();
};

TEST_F(StandIn, TheClipboardProgramGetsThePathOnlyInItsVariable) {
  // A stale value of ours, in other letter case, must not reach the program beside the real one;
  // the rest of our environment must.
  const ScopedVariable stale(L"plimo_clip_image", L"C:\\stale\\path.png");
  const ScopedVariable mark(L"PLIMO_TEST_MARK", L"inherited 继承");
  const std::vector<std::string> argv = {program, "-NoProfile", "-Command", "$x='a b'; \"quoted\" \\\\tail\\"};

  const platform::ProgramExit exit = run_clipboard_program(argv, image_text);

  EXPECT_EQ(exit.start_error, "");
  EXPECT_EQ(exit.exit_code, 0);
  const std::optional<json> seen = read_report(report);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["clip_image"], image_text);
  EXPECT_EQ((*seen)["clip_image_entries"], 1);
  EXPECT_EQ((*seen)["mark"], "inherited 继承");
  EXPECT_EQ((*seen)["args"], json(std::vector<std::string>(argv.begin() + 1, argv.end())));
  EXPECT_EQ((*seen)["command_line"].get<std::string>().find("image.png"), std::string::npos);
}

TEST_F(StandIn, TheClipboardProgramsExitCodeComesBack) {
  for (const wchar_t* code : {L"0", L"1", L"42", L"255", L"3221225477"}) {
    SCOPED_TRACE(utf8(code));
    const ScopedVariable exit_with(L"PLIMO_STAND_IN_EXIT", code);
    const platform::ProgramExit exit = run_clipboard_program({program}, image_text);
    EXPECT_EQ(exit.start_error, "");
    EXPECT_EQ(exit.exit_code, static_cast<int>(std::wcstoul(code, nullptr, 10)));
  }
}

TEST_F(StandIn, AProgramThatCannotStartGivesItsNameAndTheSystemText) {
  const fs::path not_a_program = dir / "not-a-program.exe";
  std::ofstream(not_a_program) << "plain text";
  const std::string not_a_program_text = *utf8_from_utf16(not_a_program.wstring());
  for (const std::string& missing : {std::string("plimo-no-such-program"), not_a_program_text,
                                     *utf8_from_utf16((dir / "missing.exe").wstring())}) {
    SCOPED_TRACE(missing);
    const platform::ProgramExit exit = run_clipboard_program({missing, "arg"}, image_text);
    EXPECT_TRUE(exit.start_error.starts_with(missing + ": ")) << exit.start_error;
    EXPECT_GT(exit.start_error.size(), missing.size() + 2);
    EXPECT_FALSE(start_program(quote_argument(*utf16_from_utf8(missing))).ok());
  }
  EXPECT_FALSE(fs::exists(report));
}

// The desktop's programs are started without waiting, from their command lines as they are; a
// program that splits its line as the C runtime does sees the reveal's switch and path as one
// argument.
TEST_F(StandIn, AStartedProgramGetsItsCommandLineAndRunsOnItsOwn) {
  const std::wstring line = quote_argument(*utf16_from_utf8(program)) +
                            L" /select,\"C:\\A B\\c d.txt\" url.dll,FileProtocolHandler https://example.com/?q=%22x%22";
  EXPECT_TRUE(plimo::testing::done(start_program(line)));
  std::optional<json> seen;
  ASSERT_TRUE(testing::eventually([&] { return (seen = read_report(report)).has_value(); }));
  EXPECT_EQ((*seen)["command_line"], utf8(line));
  EXPECT_EQ((*seen)["args"], json({"/select,C:\\A B\\c d.txt", "url.dll,FileProtocolHandler",
                                   "https://example.com/?q=%22x%22"}));
  EXPECT_EQ((*seen)["clip_image_entries"], 0);
}

}  // namespace
}  // namespace plimo::windows_backend
