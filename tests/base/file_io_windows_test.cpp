// The Windows marks of a file written aside and moved over its target.
#include "base/file_io.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iostream>

#include "support/temp_dir.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

DWORD attributes_of(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

// Whether this system keeps the temporary mark a file is made with: Windows does, Wine does not.
bool keeps_temporary_marks(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  const DWORD attributes = attributes_of(probe);
  fs::remove(probe);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_TEMPORARY) != 0;
}

TEST(ReplacingFileMarks, TheTemporaryFileIsMarkedTemporaryAndTheSavedFileIsNot) {
  testing::TempDir dir("replacing-marks");
  const fs::path target = dir / "report.pdf";
  std::ofstream(target, std::ios::binary) << "old";

  auto file = ReplacingFile::create(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->file().write_all("new"));
  const DWORD while_written = attributes_of(file->temporary_path());
  ASSERT_NE(while_written, INVALID_FILE_ATTRIBUTES);
  if (keeps_temporary_marks(dir.path()))
    EXPECT_TRUE(while_written & FILE_ATTRIBUTE_TEMPORARY) << std::hex << while_written;
  else
    std::cout << "The system keeps no temporary mark: only that the saved file carries none is checked.\n";

  ASSERT_TRUE(file->commit());
  const DWORD saved = attributes_of(target);
  ASSERT_NE(saved, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(saved & FILE_ATTRIBUTE_TEMPORARY) << std::hex << saved;
}

}  // namespace
}  // namespace plimo
