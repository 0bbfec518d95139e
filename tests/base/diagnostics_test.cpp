#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>

#include "base/diagnostics.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("plimo-diag-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(DiagnosticsTest, LinesBeforeTheFileIsKnownAreDropped) {
  Diagnostics diagnostics;
  diagnostics.line("too early");
  diagnostics.record_file(dir / "diag.txt");
  diagnostics.record_file(dir / "other.txt");  // recorded once for the process
  diagnostics.line("shell: 启动 caps=[\"a\"]");
  diagnostics.flush();
  EXPECT_EQ(diagnostics.file(), dir / "diag.txt");
  std::string text = read(dir / "diag.txt");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z shell: 启动 caps=\["a"\]\n)")))
      << text;
  EXPECT_FALSE(fs::exists(dir / "other.txt"));
}

TEST_F(DiagnosticsTest, ControlCharactersAndOverlongLinesCannotForgeLines) {
  EXPECT_EQ(Diagnostics::clean("bridge: a\nb\rc\x01"), "bridge: a b c ");
  std::string longer(600, 'x');
  longer.replace(511, 3, "文");  // a character straddling the cut
  std::string cut = Diagnostics::clean(longer);
  EXPECT_EQ(cut, std::string(511, 'x') + "…");
}

TEST_F(DiagnosticsTest, RotatesAtAboutOneMebibyteKeepingOneOldFile) {
  Diagnostics diagnostics;
  diagnostics.record_file(dir / "diag.txt");
  std::string chunk(400, 'y');
  for (int i = 0; i < 6000; ++i) {  // about 2.5 MiB in all
    diagnostics.line(chunk.substr(0, 300) + std::to_string(i));
    if (i % 1000 == 999) diagnostics.flush();
  }
  diagnostics.flush();
  auto current = fs::file_size(dir / "diag.txt");
  auto old = fs::file_size(dir / "diag.txt.1");
  EXPECT_LE(current, Diagnostics::kRotateAt);
  EXPECT_LE(old, Diagnostics::kRotateAt);
  EXPECT_GT(old, Diagnostics::kRotateAt - 400);
  EXPECT_NE(read(dir / "diag.txt").find("y5999\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace plimo
