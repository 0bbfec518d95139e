/*
 * Runs the self check into string streams and checks its report: version first, each built-in
 * setting ending its line, and "ok" last.
 */
#include "shell/self_check.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "config/app_config.hpp"

namespace plimo {
namespace {

TEST(SelfCheck, NamesTheVersionAndEveryBuiltInSetting) {
  std::ostringstream out, err;
  ASSERT_EQ(run_self_check(out, err), 0) << err.str();
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with("Plimo 0.2.5\n")) << text;
  for (std::string_view setting : {config::app_identifier(), config::home_url(), config::storage_link_suffix()})
    EXPECT_NE(text.find(": " + std::string(setting) + "\n"), std::string::npos) << setting << " in " << text;
  EXPECT_NE(text.find("main window: bridge script "), std::string::npos) << text;
  // 21 and 16 match the lengths of the main and content capability lists, so adding a method means
  // changing these too.
  EXPECT_NE(text.find(" 21 methods\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 16 methods\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nok\n")) << text;
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace plimo
