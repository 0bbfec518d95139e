// Stands in for the programs the backends start (PowerShell, rundll32, Explorer), which Wine
// either lacks or stubs. It writes what it was given as JSON to the file named by
// PLIMO_STAND_IN_REPORT: its arguments as the C runtime split them, its raw command line, the
// value of PLIMO_CLIP_IMAGE and how many entries of its environment carry that name, and the value
// of PLIMO_TEST_MARK. It exits with the code in PLIMO_STAND_IN_EXIT (0 without one). The report is
// written aside and moved into place, so whoever waits for it never reads half of it.
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// Nothing when the variable is not set.
std::optional<std::wstring> wide_variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(length);
  return value;
}

nlohmann::json variable(const wchar_t* name) {
  const std::optional<std::wstring> value = wide_variable(name);
  if (!value) return nullptr;
  return utf8(value->c_str());
}

int entries_named(const wchar_t* name) {
  const std::size_t name_length = std::wcslen(name);
  int count = 0;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
    if (_wcsnicmp(entry, name, name_length) == 0 && entry[name_length] == L'=') ++count;
  FreeEnvironmentStringsW(block);
  return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  nlohmann::json report;
  report["args"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) report["args"].push_back(utf8(argv[i]));
  report["command_line"] = utf8(GetCommandLineW());
  report["clip_image"] = variable(L"PLIMO_CLIP_IMAGE");
  report["clip_image_entries"] = entries_named(L"PLIMO_CLIP_IMAGE");
  report["mark"] = variable(L"PLIMO_TEST_MARK");

  if (const std::optional<std::wstring> target = wide_variable(L"PLIMO_STAND_IN_REPORT")) {
    const std::wstring aside = *target + L".tmp";
    {
      std::ofstream out(std::filesystem::path(aside), std::ios::binary);
      out << report.dump();
    }
    MoveFileExW(aside.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  const std::optional<std::wstring> code = wide_variable(L"PLIMO_STAND_IN_EXIT");
  return code ? static_cast<int>(std::wcstoul(code->c_str(), nullptr, 10)) : 0;
}
