#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>

#include "base/base64.hpp"
#include "files/png_check.hpp"
#include "support/png_maker.hpp"
#include "support/program_rig.hpp"

namespace plimo::files {
namespace {

namespace fs = std::filesystem;
using testing::make_png;

// The system's temporary-files folder, pointed at a private folder for one test.
class TemporaryFilesFolder {
 public:
  explicit TemporaryFilesFolder(const fs::path& path) {
    if (const char* old = getenv("TMPDIR")) previous_ = old;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TemporaryFilesFolder() {
    if (previous_)
      setenv("TMPDIR", previous_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  TemporaryFilesFolder(const TemporaryFilesFolder&) = delete;
  TemporaryFilesFolder& operator=(const TemporaryFilesFolder&) = delete;

 private:
  std::optional<std::string> previous_;
};

class ClipboardImageTest : public ::testing::Test {
 protected:
  Json call(Json args) { return rig.call("clipboard.image", std::move(args)); }
  Json put(const std::string& bytes) { return call({{"png", base64_encode(bytes)}}); }
  static Json failure(std::string_view code, const std::string& message) {
    return {{"kind", "reply"}, {"id", 1}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
  }
  std::vector<std::string> left_in_temp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
    return names;
  }

  testing::ProgramRig rig{"clip"};
  // Made after the rig, whose own folder stays where it was.
  testing::TempDir temp{"clip-temp"};
  TemporaryFilesFolder temp_folder{temp.path()};
  const std::string png = make_png({.width = 40, .height = 30, .color_type = 6, .noise = 1});
};

TEST_F(ClipboardImageTest, HandsTheExactBytesToTheProgramInAPrivateFolderThenRemovesIt) {
  struct stat folder_stat {};
  bool folder_seen = false;
  rig.clipboard.while_running = [&](const std::string& path) {
    folder_seen = ::stat(fs::path(path).parent_path().c_str(), &folder_stat) == 0;
  };

  EXPECT_EQ(put(png), (Json{{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", Json::object()}}));

  ASSERT_EQ(rig.clipboard.paths().size(), 1u);
  const fs::path image = rig.clipboard.paths()[0];
  EXPECT_EQ(image.filename(), "image.png");
  EXPECT_EQ(image.parent_path().parent_path(), temp.path());
  EXPECT_TRUE(std::regex_match(image.parent_path().filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
      << image;
  EXPECT_EQ(rig.clipboard.contents()[0], png);
  ASSERT_TRUE(folder_seen);
  EXPECT_TRUE(S_ISDIR(folder_stat.st_mode));
  EXPECT_EQ(folder_stat.st_mode & 0777, 0700u);
  EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(ClipboardImageTest, LargestFileAndMostPixelsPass) {
  const std::string cases[] = {testing::make_png_of_size(kMaxPngBytes),
                               make_png({.width = 4000, .height = 4000, .color_type = 3})};
  for (const auto& bytes : cases) {
    ASSERT_EQ(put(bytes)["ok"], true) << bytes.size();
    EXPECT_EQ(rig.clipboard.contents().back(), bytes);
  }
  EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(ClipboardImageTest, RefusesWhatIsNotASoundPngWithoutTouchingTheDisk) {
  const std::string text = base64_encode(png);
  std::string unpadded = text;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  std::string url_safe = text;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_NE(unpadded, text);
  ASSERT_NE(url_safe, text);

  const Json cases[] = {
      Json::object(),
      {{"png", nullptr}},
      {{"png", 12}},
      {{"png", Json::array({text})}},
      {{"png", ""}},
      {{"png", "data:image/png;base64," + text}},
      {{"png", text.substr(0, 76) + "\n" + text.substr(76)}},
      {{"png", unpadded}},
      {{"png", url_safe}},
      {{"png", base64_encode(std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(100, 'j'))}},
      {{"png", base64_encode(make_png({.width = 0, .height = 5}))}},
      {{"png", base64_encode(make_png({.width = 5, .height = 0}))}},
      {{"png", base64_encode(make_png({.width = 4001, .height = 4000}))}},
      {{"png", base64_encode(png.substr(0, png.size() - 100))}},
      {{"png", std::string(kMaxPngBase64Characters + 4, 'A')}},
  };
  for (const auto& args : cases)
    EXPECT_EQ(call(args), failure("BAD_INPUT", "png")) << args.dump().substr(0, 100);
  EXPECT_TRUE(rig.clipboard.paths().empty());
  EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(ClipboardImageTest, ProgramFailuresAnswerFailedAndLeaveNothing) {
  struct Case {
    int exit_code;
    std::string start_error;
    std::string message;
  } cases[] = {
      {1, "", "clipboard"},
      {255, "", "clipboard"},
      {0, "xclip: No such file or directory", "xclip: No such file or directory"},
  };
  for (const auto& c : cases) {
    rig.clipboard.exit_code = c.exit_code;
    rig.clipboard.start_error = c.start_error;
    EXPECT_EQ(put(png), failure("FAILED", c.message)) << c.message;
    EXPECT_EQ(rig.clipboard.contents().back(), png);
    EXPECT_TRUE(left_in_temp().empty()) << c.message;
  }
}

TEST_F(ClipboardImageTest, FolderThatCannotBeMadeAnswersTheSystemText) {
  std::ofstream(temp / "plain-file") << "x";
  TemporaryFilesFolder not_a_folder(temp / "plain-file");
  EXPECT_EQ(put(png), failure("FAILED", std::generic_category().message(ENOTDIR)));
  EXPECT_TRUE(rig.clipboard.paths().empty());
}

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

TEST_F(ClipboardImageTest, ConcurrentRequestsUseFoldersOfTheirOwn) {
  // Both programs run at once: each waits until the other has started.
  std::mutex mutex;
  std::condition_variable arrived;
  int running = 0;
  rig.clipboard.while_running = [&](const std::string&) {
    std::unique_lock lock(mutex);
    ++running;
    arrived.notify_all();
    arrived.wait_for(lock, std::chrono::seconds(60), [&] { return running == 2; });
  };
  const std::string other = make_png({.width = 3, .height = 3});
  auto first = std::async(std::launch::async, [&] { return put(png); });
  auto second = std::async(std::launch::async, [&] { return put(other); });
  EXPECT_EQ(first.get()["ok"], true);
  EXPECT_EQ(second.get()["ok"], true);

  const auto paths = rig.clipboard.paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(fs::path(paths[0]).parent_path(), fs::path(paths[1]).parent_path());
  const auto contents = rig.clipboard.contents();
  EXPECT_EQ(std::multiset<std::string>(contents.begin(), contents.end()), (std::multiset<std::string>{png, other}));
  EXPECT_TRUE(left_in_temp().empty());
}

}  // namespace
}  // namespace plimo::files
