#include <windows.h>

#include "support/unreplaceable_file.hpp"

namespace plimo::testing {

UnreplaceableFile::UnreplaceableFile(const std::filesystem::path& path) : path_(path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  held_ = file != INVALID_HANDLE_VALUE;
  if (held_) handle_ = file;
}

UnreplaceableFile::~UnreplaceableFile() {
  if (held_) CloseHandle(handle_);
}

}  // namespace plimo::testing
