/*
 * Compares what the program carries inside itself with the source tree and with fixed values. The
 * start page and the window icon must equal their files under web-assets byte for byte, while the
 * version, the toast icon's size and the permission entries are held to literals written here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/app_config.hpp"

namespace plimo {
namespace {

std::string source_file(const char* relative) {
  // Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty
  // string.
  std::ifstream in(std::string(PLIMO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Config, StartPageIsCarriedWholeAndNothingElse) {
  auto page = config::packaged_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, source_file("web-assets/index.html"));
  EXPECT_FALSE(config::packaged_asset("/other.html"));
  EXPECT_FALSE(config::packaged_asset("index.html"));
}

TEST(Config, IdentityAndIcons) {
  EXPECT_EQ(config::kVersion.text(), "0.2.5");
  EXPECT_EQ(config::app_identifier(), PLIMO_TEST_APP_ID);
  std::string rgba = source_file("web-assets/icons/window-icon.rgba");
  ASSERT_EQ(rgba.size(), 4096u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(config::window_icon_rgba()), 4096), rgba);
  auto png = config::toast_icon_png();
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // Width and height from the IHDR chunk.
  auto be32 = [&](std::size_t at) {
    // The casts stop a signed char from spreading its sign bit: bytes 00 00 00 80 must give 128,
    // not -128.
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
}

TEST(Config, PermissionCatalogueHasTheShellCallPair) {
  ASSERT_NE(config::find_permission("allow-shell-call"), nullptr);
  EXPECT_TRUE(config::find_permission("allow-shell-call")->allows);
  ASSERT_NE(config::find_permission("deny-shell-call"), nullptr);
  EXPECT_FALSE(config::find_permission("deny-shell-call")->allows);
  EXPECT_EQ(config::find_permission("allow-everything"), nullptr);
}

}  // namespace
}  // namespace plimo
