/*
 * Opens the file sharing only reads, so that while the handle is open others cannot open it for
 * writing or deletion.
 */
#include <windows.h>

#include "support/unreplaceable_file.hpp"

namespace plimo::testing {

UnreplaceableFile::UnreplaceableFile(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  // When the open fails, release_ stays empty and held() reports false.
  if (file != INVALID_HANDLE_VALUE) release_ = [file] { CloseHandle(file); };
}

}  // namespace plimo::testing
