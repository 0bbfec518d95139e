// The clipboard-image method when the disk refuses the image: a file size limit, which only
// POSIX systems put on a process, stands in for a full disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <system_error>

#include "files/clipboard_image_fixture.hpp"

namespace plimo::files {
namespace {

TEST_F(ClipboardImageTest, FileThatCannotBeWrittenAnswersTheSystemTextAndLeavesNothing) {
  // Files of this process may not grow past 1,000 bytes for a moment: the write fails with EFBIG
  // (the signal that would end the process is ignored meanwhile).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_GT(png.size(), 1000u);
  const Json reply = put(png);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(reply, failure("FAILED", std::generic_category().message(EFBIG)));
  EXPECT_TRUE(rig.clipboard.paths().empty());
  EXPECT_TRUE(left_in_temp().empty());
}

}  // namespace
}  // namespace plimo::files
