#include "platform/windows/zone_mark.hpp"

#include <windows.h>

#include <optional>

#include "platform/desktop.hpp"
#include "base/utf16_text.hpp"

namespace plimo::windows_backend {

void write_zone_mark(const std::string& path) {
  const std::optional<std::wstring> file = utf16_from_utf8(path);
  if (!file) return;
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Held open while the stream is written, so the file cannot vanish in between and come back as
  // an empty one made by the stream's creation.
  HANDLE base = CreateFileW(file->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (base == INVALID_HANDLE_VALUE) return;
  const std::wstring stream = *file + kZoneStreamSuffix;
  HANDLE mark = CreateFileW(stream.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(mark, platform::kZoneMark, sizeof(platform::kZoneMark) - 1, &written, nullptr);
    CloseHandle(mark);
  }
  CloseHandle(base);
}

}  // namespace plimo::windows_backend
