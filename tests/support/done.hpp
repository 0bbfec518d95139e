// Checks that an operation was done, and names its error in the failure when it was not.
#pragma once

#include <gtest/gtest.h>

#include "base/status.hpp"

namespace plimo::testing {

inline ::testing::AssertionResult done(const Status& status) {
  if (status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: \"" << status.error() << "\"";
}

}  // namespace plimo::testing
