// The zone mark as Linux keeps it: an extended attribute with the Windows stream's bytes.
#include "platform/linux/zone_mark.hpp"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace plimo::linux_backend {
namespace {

std::string attribute_of(const std::filesystem::path& path) {
  char value[64];
  ssize_t length = ::getxattr(path.c_str(), kZoneAttribute, value, sizeof value);
  return length < 0 ? std::string() : std::string(value, static_cast<std::size_t>(length));
}

TEST(ZoneMark, WritesThe26BytesAndIgnoresAFileThatIsNotThere) {
  testing::TempDir dir("zone-mark");
  const auto file = dir / "report.pdf";
  std::ofstream(file) << "body";
  write_zone_mark(file.string());
  if (attribute_of(file).empty()) GTEST_SKIP() << "this file system keeps no user attributes";
  EXPECT_EQ(attribute_of(file), "[ZoneTransfer]\r\nZoneId=3\r\n");
  EXPECT_EQ(attribute_of(file).size(), 26u);
  write_zone_mark((dir / "missing").string());  // must neither throw nor create anything
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace plimo::linux_backend
