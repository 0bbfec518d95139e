#include <gtest/gtest.h>

#include "base/status.hpp"

namespace plimo {
namespace {

// Some system calls fail without a message; such a failure must not read as done.
TEST(Status, AFailureWithoutWordsIsStillAFailure) {
  EXPECT_TRUE(Status().ok());
  const Status silent = Status::failure("");
  EXPECT_FALSE(silent.ok());
  EXPECT_FALSE(silent);
  EXPECT_EQ(Status::failure("disk full").error(), "disk full");
}

}  // namespace
}  // namespace plimo
