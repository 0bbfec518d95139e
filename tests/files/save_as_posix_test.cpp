// Saving onto a full disk: a child process whose files may not grow past a limit stands in for
// one, which needs fork and a file size limit; and the file modes a save keeps (POSIX only).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "files/save_as_fixture.hpp"
#include "support/child_test.hpp"

namespace plimo::files {
namespace {

// Run only by the test below, in a child process whose files may not grow past 100,000 bytes.
TEST_F(SaveAsTest, DISABLED_FullDiskChild) {
  ASSERT_TRUE(std::getenv("PLIMO_SAVE_AS_CHILD"));
  put("docs", "report", random_bytes(1 << 20));
  const fs::path target = out / "report.pdf";
  const std::string old = random_bytes(300'000);
  write_file(target, old);
  rig.save_dialog.answer_with(target.string());
  testing::limit_file_size(100'000);
  EXPECT_EQ(save(doc), error("FAILED", "disk"));
  EXPECT_TRUE(read_file(target) == old) << "the old file is intact";
  EXPECT_EQ(names_in(out), std::vector<std::string>{"report.pdf"}) << "no temporary file";
  EXPECT_TRUE(rig.desktop.marked().empty());
}

TEST(SaveAs, FullDiskAnswersDiskAndKeepsTheOldFile) {
  const auto child = testing::run_test_in_child("SaveAsTest.DISABLED_FullDiskChild", {"PLIMO_SAVE_AS_CHILD=1"});
  EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(SaveAsTest, SavingOverAPrivateFileKeepsItPrivate) {
  put("docs", "report", "the new body");
  const mode_t saved_umask = ::umask(022);  // under which a new file is readable by everyone
  const fs::path target = out / "diary.txt";
  write_file(target, "the old body");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  rig.save_dialog.answer_with(target.string());
  EXPECT_EQ(save(doc), completed(true));
  ::umask(saved_umask);
  EXPECT_EQ(read_file(target), "the new body");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace plimo::files
