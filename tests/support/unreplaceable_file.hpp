// Holds an existing file so that nothing may replace or remove it until this object goes: the
// immutable flag on Linux; on Windows an open handle that shares no right to delete.
#pragma once

#include <filesystem>
#include <functional>

namespace plimo::testing {

class UnreplaceableFile {
 public:
  explicit UnreplaceableFile(const std::filesystem::path& path);
  ~UnreplaceableFile() {
    if (release_) release_();
  }
  UnreplaceableFile(const UnreplaceableFile&) = delete;
  UnreplaceableFile& operator=(const UnreplaceableFile&) = delete;

  // False where the file system or the process may not hold it so (the immutable flag needs root).
  bool held() const { return static_cast<bool>(release_); }

 private:
  std::function<void()> release_;  // undoes the hold; empty when nothing is held
};

}  // namespace plimo::testing
