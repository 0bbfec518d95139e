// The system's temporary-files folder, pointed at another folder for as long as this object lives
// (the variable the system reads for it: TMPDIR on POSIX, TMP on Windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace plimo::testing {

class TemporaryFilesFolder {
 public:
  explicit TemporaryFilesFolder(const std::filesystem::path& path);
  ~TemporaryFilesFolder();
  TemporaryFilesFolder(const TemporaryFilesFolder&) = delete;
  TemporaryFilesFolder& operator=(const TemporaryFilesFolder&) = delete;

 private:
  std::optional<std::filesystem::path::string_type> previous_;
};

}  // namespace plimo::testing
