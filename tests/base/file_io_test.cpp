/*
 * Checks that a replacement stays invisible at its target until it is committed, and that no
 * temporary file outlives either outcome. One replacement is written and dropped, a second is
 * written and committed, and the folder listing and target text are compared after each.
 */
#include "base/file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/file_text.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Sorted because directory iteration has no set order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplacingFile, TheTargetChangesOnlyWhenTheNewVersionIsCommitted) {
  testing::TempDir dir("replacing");
  const fs::path target = dir / "report.pdf";
  std::ofstream(target, std::ios::binary) << "old";

  {
    auto dropped = ReplacingFile::create(target);
    ASSERT_TRUE(dropped);
    const fs::path temporary = dropped->temporary_path();
    EXPECT_EQ(temporary.parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(temporary.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
        << temporary;
    EXPECT_TRUE(dropped->file().write_all("half"));
    // Read while the replacement is still open, so written data must reach the file without
    // waiting for commit or close.
    EXPECT_EQ(read_file(temporary), "half");
    EXPECT_EQ(read_file(target), "old");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(read_file(target), "old");

  auto committed = ReplacingFile::create(target);
  ASSERT_TRUE(committed);
  EXPECT_TRUE(committed->file().write_all("new"));
  EXPECT_TRUE(committed->commit());
  // A replacement commits once; a second call reports failure and leaves the target as it was.
  EXPECT_FALSE(committed->commit());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.pdf"});
}

}  // namespace
}  // namespace plimo
