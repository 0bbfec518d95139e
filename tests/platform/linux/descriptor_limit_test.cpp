// The soft descriptor limit is raised to the hard one, from below it and when already there.
#include "platform/linux/descriptor_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace plimo::linux_backend {
namespace {

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GT(before.rlim_max, 64u);
  for (rlim_t soft : {rlim_t{64}, before.rlim_max}) {
    rlimit lowered{soft, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_TRUE(raise_descriptor_limit()) << "from " << soft;
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max) << "from " << soft;
    EXPECT_EQ(after.rlim_max, before.rlim_max);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace plimo::linux_backend
