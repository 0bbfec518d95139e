#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <latch>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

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

// Several threads calling at once, with the rotation falling inside the burst: every line lands
// once, whole, in the order of the calls, and the older file holds exactly the lines before the
// newer one. The burst stays under the pending cap, so no line may be missing.
TEST_F(DiagnosticsTest, BurstFromSeveralThreadsArrivesWholeAndInOrderAcrossTheRotation) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 1000;
  static_assert(kThreads * kLinesEach < static_cast<int>(Diagnostics::kMaxPendingLines));
  const std::string padding(300, 'y');  // 4,000 lines of about 340 bytes: one rotation
  Diagnostics diagnostics;
  diagnostics.record_file(dir / "diag.txt");
  std::latch start(kThreads);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int n = 0; n < kLinesEach; ++n)
        diagnostics.line("bridge: t" + std::to_string(t) + " n" + std::to_string(n) + " " + padding);
    });
  for (auto& caller : callers) caller.join();
  diagnostics.flush();

  const std::string older = read(dir / "diag.txt.1");
  const std::string newer = read(dir / "diag.txt");
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(newer.empty());
  EXPECT_LE(older.size(), Diagnostics::kRotateAt);
  EXPECT_GT(older.size(), Diagnostics::kRotateAt - 400);  // rotated only when the next line did not fit

  const std::regex shape(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) bridge: t(\d) n(\d+) y{300})");
  std::vector<int> next(kThreads, 0);
  std::string last_stamp;
  std::istringstream lines(older + newer);
  int count = 0;
  for (std::string text; std::getline(lines, text); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, shape)) << "line " << count << ": " << text;
    EXPECT_GE(match[1].str(), last_stamp) << "line " << count;
    last_stamp = match[1].str();
    const int thread = std::stoi(match[2].str());
    ASSERT_EQ(std::stoi(match[3].str()), next[thread]) << "line " << count << " of thread " << thread;
    ++next[thread];
  }
  EXPECT_EQ(count, kThreads * kLinesEach);
  EXPECT_EQ(newer.back(), '\n');
}

// The writer keeps its file open between batches, so it must notice a file that was not there or
// has gone: a log directory made late is picked up by the next batch, and a file removed from
// outside is replaced at the next rotation.
TEST_F(DiagnosticsTest, FindsItsFileAgainWhenItWasMissingOrRemoved) {
  Diagnostics diagnostics;
  diagnostics.record_file(dir / "logs" / "diag.txt");
  diagnostics.line("lost: no directory yet");
  diagnostics.flush();
  fs::create_directories(dir / "logs");
  diagnostics.line("kept: directory made");
  diagnostics.flush();
  EXPECT_TRUE(std::regex_match(read(dir / "logs" / "diag.txt"), std::regex(R"(\S+ kept: directory made\n)")));

  fs::remove(dir / "logs" / "diag.txt");
  const std::string chunk(500, 'z');
  for (int i = 0; i < 2200; ++i) {  // a little over 1 MiB
    diagnostics.line(chunk + std::to_string(i));
    if (i % 1000 == 999) diagnostics.flush();
  }
  diagnostics.flush();
  ASSERT_TRUE(fs::exists(dir / "logs" / "diag.txt"));
  EXPECT_NE(read(dir / "logs" / "diag.txt").find(chunk + "2199\n"), std::string::npos);
}

}  // namespace
}  // namespace plimo
