// Which window and page may invoke which command, for the permission sets the shell adds.
#include "platform/linux/access_control.hpp"

#include <gtest/gtest.h>

namespace plimo::linux_backend {
namespace {

// Both entries name the same command and differ in the last field, which tells an allowing
// permission from a denying one. Sets refer to them by the first field.
const std::vector<config::Permission> kCatalogue = {
    {"allow-shell-call", "shell_call", true},
    {"deny-shell-call", "shell_call", false},
};

// Returns a fresh set on each call, so a test can change one field and know that the rest still
// matches.
platform::PermissionSet home_set() {
  return {.identifier = "home",
          .windows = {"main", "content-*"},
          .remote_urls = {"https://plimo.example/*"},
          .local_pages = true,
          .permissions = {"allow-shell-call"}};
}

// One question to allows() with its expected answer; an empty page stands for a caller without a
// page address.
struct Case {
  const char* command;
  const char* label;
  std::optional<std::string> page;
  bool allowed;
};

TEST(AccessControl, HomeSetCoversItsWindowsOnItsOriginAndLocalPagesOnly) {
  AccessControl access(kCatalogue, "plimo-app://localhost/");
  ASSERT_EQ(access.add(home_set()), "");
  const Case cases[] = {
      {"shell_call", "main", "https://plimo.example/app", true},
      {"shell_call", "content-6b31", "https://plimo.example/app#/doc", true},
      {"shell_call", "main", "https://plimo.example/", true},
      {"shell_call", "main", "plimo-app://localhost/index.html", true},
      // Windows: exact name, or the prefix before the star.
      {"shell_call", "content", "https://plimo.example/app", false},
      {"shell_call", "mainx", "https://plimo.example/app", false},
      {"shell_call", "other", "https://plimo.example/app", false},
      // Pages: the origin ends where the pattern's slash is.
      {"shell_call", "main", "https://plimo.example.evil.test/app", false},
      {"shell_call", "main", "https://plimo.example@evil.test/app", false},
      {"shell_call", "main", "https://plimo.example:8443/app", false},
      {"shell_call", "main", "http://plimo.example/app", false},
      {"shell_call", "main", "https://plimo.example", false},
      {"shell_call", "main", "plimo-app://localhost.evil/index.html", false},
      {"shell_call", "main", "plimo-app://localhost:80/index.html", false},
      {"shell_call", "main", "plimo-other://localhost/index.html", false},
      {"shell_call", "main", std::nullopt, false},
      // A command no permission names.
      {"other_call", "main", "https://plimo.example/app", false},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure. The message names the
  // case, since all of them share this one line.
  for (const auto& c : cases)
    EXPECT_EQ(access.allows(c.command, c.label, c.page), c.allowed)
        << c.command << " " << c.label << " " << c.page.value_or("(no page)");
}

// Only the flag differs from the home set. The remote page still passing shows that the set is
// active and that the flag affects local pages alone.
TEST(AccessControl, LocalPagesCountOnlyWhenTheSetAllowsThem) {
  AccessControl access(kCatalogue, "plimo-app://localhost/");
  auto set = home_set();
  set.local_pages = false;
  ASSERT_EQ(access.add(set), "");
  EXPECT_FALSE(access.allows("shell_call", "main", "plimo-app://localhost/index.html"));
  EXPECT_TRUE(access.allows("shell_call", "main", "https://plimo.example/app"));
}

TEST(AccessControl, ExactPatternsMatchOnlyThemselves) {
  AccessControl access(kCatalogue, "plimo-app://localhost/");
  ASSERT_EQ(access.add({.identifier = "one",
                        .windows = {"main"},
                        .remote_urls = {"https://plimo.example/app"},
                        .local_pages = false,
                        .permissions = {"allow-shell-call"}}),
            "");
  EXPECT_TRUE(access.allows("shell_call", "main", "https://plimo.example/app"));
  EXPECT_FALSE(access.allows("shell_call", "main", "https://plimo.example/app/x"));
}

// The same question is asked before and after the home set is added, so the permission can only
// come from the set. Then "content-6b31" is covered by both sets and the denial decides, while
// "main" is covered by the home set alone and stays allowed.
TEST(AccessControl, NothingIsAllowedWithoutASetAndADenialWins) {
  AccessControl access(kCatalogue, "plimo-app://localhost/");
  EXPECT_FALSE(access.allows("shell_call", "main", "https://plimo.example/app"));
  ASSERT_EQ(access.add(home_set()), "");
  auto deny = home_set();
  // A new identifier is needed, as a second set called "home" would be refused.
  deny.identifier = "locked";
  deny.windows = {"content-*"};
  deny.permissions = {"deny-shell-call"};
  ASSERT_EQ(access.add(deny), "");
  EXPECT_TRUE(access.allows("shell_call", "main", "https://plimo.example/app"));
  EXPECT_FALSE(access.allows("shell_call", "content-6b31", "https://plimo.example/app"));
}

TEST(AccessControl, RefusesSetsItCannotHonour) {
  AccessControl access(kCatalogue, "plimo-app://localhost/");
  auto unknown = home_set();
  unknown.permissions = {"allow-everything"};
  EXPECT_EQ(access.add(unknown), "permission allow-everything not found");
  // A refused set must leave nothing behind. It carried the identifier "home" as well, so the
  // successful add below shows that a refusal does not use up the name.
  EXPECT_FALSE(access.allows("shell_call", "main", "https://plimo.example/app"));
  ASSERT_EQ(access.add(home_set()), "");
  EXPECT_EQ(access.add(home_set()), "permission set home already added");
  // Checks only that some message comes back, not its wording.
  EXPECT_NE(access.add({.identifier = "", .windows = {}, .remote_urls = {}, .local_pages = true,
                        .permissions = {}}),
            "");
}

}  // namespace
}  // namespace plimo::linux_backend
