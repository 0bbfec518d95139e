#include "platform/windows/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/windows_error.hpp"
#include "base/utf16_text.hpp"

namespace plimo::windows_backend {
namespace {

// unique_ptr skips the deleter for null only. INVALID_HANDLE_VALUE is not null, so it has to be
// ruled out before a handle is wrapped.
struct HandleClose {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleClose>;

// The list lives in a char array, so it is torn down first and its memory is freed as the array it
// was allocated as.
struct AttributeListDelete {
  void operator()(PPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    delete[] reinterpret_cast<char*>(list);
  }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDelete>;

std::string start_failure(const std::vector<std::string>& argv, DWORD code) {
  return (argv.empty() ? std::string() : argv.front()) + ": " + windows_error_text(code);
}

// Nothing when an argument is not UTF-8 text.
std::optional<std::wstring> command_line_of(const std::vector<std::string>& argv) {
  std::vector<std::wstring> wide;
  for (const std::string& argument : argv) {
    std::optional<std::wstring> converted = utf16_from_utf8(argument);
    if (!converted) return std::nullopt;
    wide.push_back(std::move(*converted));
  }
  return command_line(wide);
}

// The name of an environment entry: what comes before its first "=" that is not the first
// character (the system keeps entries like "=C:=C:\work", named "=C:").
std::wstring_view entry_name(std::wstring_view entry) {
  // Without a later "=", find gives npos and substr keeps the whole entry.
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

// Gives the CSTR_ codes, not a negative, zero or positive number. The lengths are passed because a
// view need not end in a zero.
int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// Only `handle` is inherited, whatever other threads make inheritable while the child starts.
AttributeList inherit_only(HANDLE* handle) {
  SIZE_T size = 0;
  // This call is expected to fail: with no buffer it only reports the size needed for one
  // attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  AttributeList list(reinterpret_cast<PPROC_THREAD_ATTRIBUTE_LIST>(new char[size]));
  if (!InitializeProcThreadAttributeList(list.get(), 1, 0, &size)) {
    // Released first, because the deleter would tear down a list that was never initialized.
    delete[] reinterpret_cast<char*>(list.release());
    return nullptr;
  }
  // The list keeps the pointer, not the handle's value, so `handle` must point to a variable that
  // outlives the list.
  if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle, sizeof(HANDLE), nullptr,
                                 nullptr))
    return nullptr;
  return list;
}

using FolderQuery = UINT(WINAPI*)(LPWSTR, UINT);

std::optional<std::wstring> in_folder(FolderQuery query, std::wstring_view relative) {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = query(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return std::nullopt;
    // A length beyond the buffer is the size it needs, terminating zero included.
    if (length < folder.size()) {
      folder.resize(length);
      break;
    }
    folder.resize(length);
  }
  if (!folder.ends_with(L'\\')) folder += L'\\';
  return folder + std::wstring(relative);
}

}  // namespace

std::optional<std::wstring> system_program(std::wstring_view relative) {
  return in_folder(GetSystemDirectoryW, relative);
}

// The system's own Windows folder: GetWindowsDirectoryW may answer a private one per user on a
// terminal server.
std::optional<std::wstring> windows_program(std::wstring_view relative) {
  return in_folder(GetSystemWindowsDirectoryW, relative);
}

std::wstring quote_argument(std::wstring_view argument) {
  // An empty argument is quoted too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal except before a quote, where each pair stands for one backslash.
    const std::size_t count = c == L'"' ? 2 * backslashes + 1 : backslashes;
    // One backslash before a quote gives 2 * 1 + 1 = 3, read back as one backslash and a literal
    // quote.
    out.append(count, L'\\');
    out += c;
    backslashes = 0;
  }
  // Before the closing quote, too.
  out.append(2 * backslashes, L'\\');
  // `a b\` ends in two backslashes and this quote; after a single one the quote would be read as
  // text.
  out += L'"';
  return out;
}

std::wstring command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const std::wstring& argument : argv) {
    // Works as the test for the first argument because even an empty one is quoted to two
    // characters.
    if (!line.empty()) line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

std::wstring environment_with(std::wstring_view name, std::wstring_view value) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // Entries end in a zero each, and an empty entry ends the block.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
      if (compare_names(entry_name(entry), name) != CSTR_EQUAL) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  entries.push_back(std::wstring(name) + L"=" + std::wstring(value));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const std::wstring& entry : entries) {
    out += entry;
    out += L'\0';
  }
  // The extra zero is the empty entry that ends the block.
  out += L'\0';
  return out;
}

Status start_program(std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Inherits no handle of ours: the browser or Explorer may outlive the program.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return Status::failure(windows_error_text(GetLastError()));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

platform::ProgramExit run_program(const std::vector<std::string>& argv, const ChildVariable& variable) {
  std::optional<std::wstring> line = command_line_of(argv);
  std::optional<std::wstring> name = utf16_from_utf8(variable.name);
  std::optional<std::wstring> value = utf16_from_utf8(variable.value);
  if (!line || !name || !value) return {start_failure(argv, ERROR_NO_UNICODE_TRANSLATION), 0};
  std::wstring environment = environment_with(*name, *value);

  // What the program writes is of no use to anyone; NUL takes it, and reading from NUL ends at once.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul_raw = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
  if (nul_raw == INVALID_HANDLE_VALUE) return {start_failure(argv, GetLastError()), 0};
  const Handle nul(nul_raw);
  // Given the address of `nul_raw`, which is declared earlier and so outlives the list.
  const AttributeList attributes = inherit_only(&nul_raw);
  if (!attributes) return {start_failure(argv, GetLastError()), 0};

  STARTUPINFOEXW startup{};
  // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul_raw;
  startup.StartupInfo.hStdOutput = nul_raw;
  startup.StartupInfo.hStdError = nul_raw;
  startup.lpAttributeList = attributes.get();
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION started{};
  // Inheritance must be on for the handle list to count; the list then narrows it to NUL.
  if (!CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE, flags, environment.data(), nullptr,
                      &startup.StartupInfo, &started))
    return {start_failure(argv, GetLastError()), 0};
  CloseHandle(started.hThread);
  const Handle process(started.hProcess);

  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
    return {"WaitForSingleObject: " + windows_error_text(GetLastError()), 0};
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return {"GetExitCodeProcess: " + windows_error_text(GetLastError()), 0};
  // A non-zero code is still a completed run. Codes above the int range turn negative: 0xC0000005
  // becomes -1073741819.
  return {{}, static_cast<int>(code)};
}

}  // namespace plimo::windows_backend
