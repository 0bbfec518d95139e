// Holds an existing file so that nothing may replace or remove it until this object goes: the
// immutable flag on Linux; on Windows an open handle that shares no right to delete.
#pragma once

#include <filesystem>

namespace plimo::testing {

class UnreplaceableFile {
 public:
  explicit UnreplaceableFile(const std::filesystem::path& path);
  ~UnreplaceableFile();
  UnreplaceableFile(const UnreplaceableFile&) = delete;
  UnreplaceableFile& operator=(const UnreplaceableFile&) = delete;

  // False where the file system or the process may not hold it so (the immutable flag needs root).
  bool held() const { return held_; }

 private:
  std::filesystem::path path_;
  void* handle_ = nullptr;  // Windows: the open HANDLE
  bool held_ = false;
};

}  // namespace plimo::testing
