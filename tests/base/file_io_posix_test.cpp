// What a replaced file grants others: POSIX modes and groups.
#include "base/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "support/temp_dir.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// The stream is a temporary, closed at the end of its statement, so the text is in place before
// the mode changes; with 0400 set first, only root could open the file to write.
void write_with_mode(const fs::path& path, mode_t mode) {
  std::ofstream(path, std::ios::binary) << "old";
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Stops at the first step that fails, so a version that was not fully written is never committed.
bool replace_with(const fs::path& target, std::string_view data) {
  auto file = ReplacingFile::create(target);
  return file && file->file().write_all(data) && file->commit();
}

class ReplacingFileModes : public ::testing::Test {
 protected:
  // The usual umask, under which a new file comes out readable by everyone.
  void SetUp() override { saved_umask_ = ::umask(022); }
  // The umask belongs to the whole process: left at 022, it would carry over into later tests.
  void TearDown() override { ::umask(saved_umask_); }

  testing::TempDir dir{"replacing-modes"};

 private:
  mode_t saved_umask_ = 0;
};

TEST_F(ReplacingFileModes, TheNewVersionGrantsWhatTheOldFileGranted) {
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // nothing: no file there yet
    mode_t after;
  } cases[] = {
      {"new", std::nullopt, 0644},
      {"private", 0600, 0600},
      {"group", 0640, 0640},
      {"shared", 0664, 0664},
      {"program", 0755, 0755},
      {"read-only", 0400, 0400},
      {"set-user-id", 04755, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / c.name;
    if (c.before) write_with_mode(target, *c.before);
    ASSERT_TRUE(replace_with(target, "new"));
    // The mask 07777 takes in the set-user-id bit, so 04755 has to come out as 0755. Creation with
    // 0664 under umask 022 gives 0644, so the shared case needs the mode set explicitly.
    EXPECT_EQ(stat_of(target).st_mode & 07777, c.after);
  }
}

TEST_F(ReplacingFileModes, ALinkedFileLendsItsModeToTheFileThatReplacesTheLink) {
  const fs::path linked = dir / "linked";
  write_with_mode(linked, 0600);
  const fs::path target = dir / "target";
  fs::create_symlink(linked, target);
  ASSERT_TRUE(replace_with(target, "new"));
  // is_symlink does not follow the link, so this proves that the stat below reads the new file and
  // not the linked one.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(stat_of(target).st_mode & 07777, 0600);
}

TEST_F(ReplacingFileModes, TheOldFilesGroupKeepsItsGrant) {
  // Belonging to a group one is not in takes the root user.
  if (::geteuid() != 0) GTEST_SKIP() << "not root";
  const fs::path target = dir / "team.txt";
  write_with_mode(target, 0640);
  // Differs from the group the file was made with, so a replacement that merely took the default
  // group would fail.
  const gid_t team = stat_of(target).st_gid + 4321;
  ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), team), 0);
  ASSERT_TRUE(replace_with(target, "new"));
  const struct stat after = stat_of(target);
  EXPECT_EQ(after.st_gid, team);
  EXPECT_EQ(after.st_mode & 07777, 0640);
}

}  // namespace
}  // namespace plimo
