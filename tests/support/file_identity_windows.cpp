/*
 * Builds the identity from an open handle's volume serial number, file index and last write time;
 * a failed open or query gives nullopt.
 */
#include <windows.h>

#include "support/file_identity.hpp"

namespace plimo::testing {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // Asks for attributes only and shares everything, so the look does not block other readers,
  // writers or deletion.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  const auto written = std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
  return FileIdentity{info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
                      static_cast<std::int64_t>(written) * 100};
}

}  // namespace plimo::testing
