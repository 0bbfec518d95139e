#include "base/file_io.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <memory>

#include "base/windows_error.hpp"

namespace plimo {
namespace {

// Others may read, rename or remove a file while it is open, as on POSIX: a cache entry can be
// replaced while it is being served, a log rotated while a reader looks at it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

std::error_code last_error() {
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(code), windows_category()};
}

// The security identifier of the user this process runs as, in its "S-1-..." form.
std::optional<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  std::optional<std::wstring> out;
  wchar_t* text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

bool write_fully(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const auto slice = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), slice, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

// Reads at `offset` without moving any shared position; 0 at the end of the file.
std::optional<std::size_t> read_some(HANDLE file, std::uint64_t offset, char* out, std::size_t length) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto slice = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
  if (ReadFile(file, out, slice, &got, &at)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  return std::nullopt;
}

bool flush_and_close(HANDLE file, bool ok) {
  ok = ok && FlushFileBuffers(file);
  return CloseHandle(file) && ok;
}

}  // namespace

bool write_file_synced(const std::filesystem::path& path, std::string_view data) {
  HANDLE file = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS);
  if (!file) return false;
  return flush_and_close(file, write_fully(file, data));
}

std::error_code create_empty_new(const std::filesystem::path& path) {
  HANDLE file = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file) return last_error();
  CloseHandle(file);
  return {};
}

std::error_code create_private_folder(const std::filesystem::path& path) {
  // A protected access list with one entry, full control for the user this process runs as:
  // nothing is inherited from the parent folder.
  std::optional<std::wstring> user = current_user_sid();
  if (!user) return last_error();
  const std::wstring rules = L"D:P(A;OICI;FA;;;" + *user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return last_error();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool created = CreateDirectoryW(path.c_str(), &attributes) != 0;
  const std::error_code error = created ? std::error_code() : last_error();
  LocalFree(descriptor);
  return error;
}

Status write_new_file(const std::filesystem::path& path, std::string_view data) {
  // The file inherits the folder's access rules: in the user's own folders, the user's alone.
  HANDLE file = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW);
  if (!file) return Status::failure(windows_error_text(GetLastError()));
  if (!write_fully(file, data)) {
    std::string error = windows_error_text(GetLastError());
    CloseHandle(file);
    return Status::failure(std::move(error));
  }
  if (!CloseHandle(file)) return Status::failure(windows_error_text(GetLastError()));
  return {};
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // While another process or thread has the target open, for its own replacement or for a look
  // (a virus scanner, the search indexer), the move is refused with a sharing or access error that
  // clears within moments. Two saves onto one path are the everyday case. A target that stays
  // locked still fails, after about a second.
  constexpr int kAttempts = 40;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    const bool passing = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!passing || attempt == kAttempts) return false;
    Sleep(25);
  }
}

std::optional<WritableFile> WritableFile::open_with(const std::filesystem::path& path, std::error_code* error) {
  // Every file made here is new. CREATE_NEW already fails on any name that is taken, a link
  // included; the reparse-point flag keeps it from acting on a link's target whatever happens.
  HANDLE file = open_handle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file) {
    if (error) *error = last_error();
    return std::nullopt;
  }
  return WritableFile(file);
}

std::optional<WritableFile> WritableFile::open_replacement(const std::filesystem::path& temporary,
                                                           const std::filesystem::path& /*target*/,
                                                           std::error_code* error) {
  // The file takes the folder's access rules, as the file it replaces took them. Marked
  // temporary, the system keeps its data in memory where it can while it is written, and a backup
  // or an indexer passes over it.
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error) *error = last_error();
    return std::nullopt;
  }
  return WritableFile(file);
}

bool WritableFile::finish_replacement() {
  if (!file_) return false;
  // The saved file is the user's own, to keep: it must not carry the mark into place. Zero times
  // leave the file's times as they are.
  FILE_BASIC_INFO plain{};
  plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  const bool unmarked = SetFileInformationByHandle(file_, FileBasicInfo, &plain, sizeof plain) != 0;
  return finish() && unmarked;
}

WritableFile::~WritableFile() { close(); }

void WritableFile::close() {
  if (file_) CloseHandle(file_);
  file_ = kNoFile;
}

bool WritableFile::write_all(std::string_view data) { return file_ && write_fully(file_, data); }

bool WritableFile::append_from(const ReadOnlyFile& source) {
  if (!file_) return false;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (std::uint64_t offset = 0;;) {
    auto got = read_some(source.fd(), offset, buffer.get(), kChunk);
    if (!got) return false;
    if (*got == 0) return true;
    if (!write_fully(file_, {buffer.get(), *got})) return false;
    offset += *got;
  }
}

bool WritableFile::finish() {
  if (!file_) return false;
  HANDLE file = file_;
  file_ = kNoFile;
  return flush_and_close(file, true);
}

std::optional<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  HANDLE file = open_handle(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!file) return std::nullopt;
  return ReadOnlyFile(file);
}

std::optional<ReadOnlyFile> ReadOnlyFile::open_regular(const std::filesystem::path& path) {
  // The reparse point itself is opened, not what it leads to, and then refused.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  ReadOnlyFile file(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::nullopt;
  return file;
}

std::optional<std::uint64_t> ReadOnlyFile::size() const {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file_, &length) || length.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length.QuadPart);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (file_) CloseHandle(file_);
}

std::optional<std::size_t> ReadOnlyFile::read_into(std::uint64_t offset, char* out, std::size_t length) const {
  std::size_t filled = 0;
  while (filled < length) {
    auto got = read_some(file_, offset + filled, out + filled, length - filled);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

std::optional<AppendingFile> AppendingFile::open(const std::filesystem::path& path, bool truncate) {
  HANDLE file = open_handle(path, FILE_APPEND_DATA, kShareAll, truncate ? CREATE_ALWAYS : OPEN_ALWAYS);
  if (!file) return std::nullopt;
  LARGE_INTEGER size{};
  return AppendingFile(file, GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0);
}

AppendingFile::~AppendingFile() {
  if (file_) CloseHandle(file_);
}

bool AppendingFile::append(std::string_view data) { return write_fully(file_, data); }

}  // namespace plimo
