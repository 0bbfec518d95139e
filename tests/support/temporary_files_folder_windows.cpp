/*
 * Swaps the process's TMP variable for the object's lifetime, then restores the saved value or
 * removes the variable.
 */
#include <windows.h>

#include "support/temporary_files_folder.hpp"

namespace plimo::testing {

// GetTempPathW, which the standard library asks, reads TMP first.
TemporaryFilesFolder::TemporaryFilesFolder(const std::filesystem::path& path) {
  wchar_t old[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1);
  // On success the length leaves out the terminating null; 0 means that no text was read.
  if (length > 0 && length <= MAX_PATH) previous_ = std::wstring(old, length);
  SetEnvironmentVariableW(L"TMP", path.c_str());
}

TemporaryFilesFolder::~TemporaryFilesFolder() {
  // A null value deletes the variable.
  SetEnvironmentVariableW(L"TMP", previous_ ? previous_->c_str() : nullptr);
}

}  // namespace plimo::testing
