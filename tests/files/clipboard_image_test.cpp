#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>

#include "files/clipboard_image_fixture.hpp"
#include "files/png_check.hpp"
#include "support/owner_only.hpp"

namespace plimo::files {
namespace {

using testing::make_png;

TEST_F(ClipboardImageTest, HandsTheExactBytesToTheProgramInAPrivateFolderThenRemovesIt) {
  bool private_folder = false;
  // The folder exists only while the program runs, so its access has to be looked at from this
  // hook; after put returns there is nothing left to ask about.
  rig.clipboard.while_running = [&](const std::string& path) {
    private_folder = testing::only_owner_may_enter(fs::path(path).parent_path());
  };

  EXPECT_EQ(put(png), (Json{{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", Json::object()}}));

  ASSERT_EQ(rig.clipboard.paths().size(), 1u);
  const fs::path image = rig.clipboard.paths()[0];
  EXPECT_EQ(image.filename(), "image.png");
  // Exactly one folder lies between the temporary folder and the image, as in
  // .tmpAb12Cd/image.png.
  EXPECT_EQ(image.parent_path().parent_path(), temp.path());
  EXPECT_TRUE(std::regex_match(image.parent_path().filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
      << image;
  EXPECT_EQ(rig.clipboard.contents()[0], png);
  if (testing::folder_access_lists_are_kept())
    EXPECT_TRUE(private_folder);
  else
    std::cout << "note: this system keeps no folder access lists; who may enter the folder is not checked\n";
  EXPECT_TRUE(left_in_temp().empty());
}

// Both limits are inclusive: 4000 x 4000 makes 16,000,000 pixels and passes, while 4001 x 4000 is
// among the refused cases of the next test.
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
  // These two guard the test data: if the text had no padding, or neither '+' nor '/', the altered
  // copy would be the valid input itself and its case would prove nothing.
  ASSERT_NE(unpadded, text);
  ASSERT_NE(url_safe, text);

  // Goes from arguments of the wrong shape, through text that is not strict base64, to bytes that
  // are not an acceptable PNG. The explicit length 11 keeps the zero bytes inside the literal, and
  // the last case exceeds the text limit by one whole base64 group of four characters.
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
  // A program that ran and exited with a nonzero code gives the fixed text "clipboard"; one that
  // could not start gives its start error unchanged, even though the exit code is 0.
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
  // A plain file takes the place of the temporary folder, so making a folder beneath it fails with
  // ENOTDIR. The file itself stays in temp, so left_in_temp would not be empty here.
  std::ofstream(temp / "plain-file") << "x";
  testing::TemporaryFilesFolder not_a_folder(temp / "plain-file");
  EXPECT_EQ(put(png), failure("FAILED", std::generic_category().message(ENOTDIR)));
  EXPECT_TRUE(rig.clipboard.paths().empty());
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
    // Waiting releases the mutex, which lets the second program enter and raise running to 2. The
    // time limit keeps a core that runs requests one after another from hanging the test for good.
    arrived.wait_for(lock, std::chrono::seconds(60), [&] { return running == 2; });
  };
  const std::string other = make_png({.width = 3, .height = 3});
  // The async policy gives each request a thread of its own; a deferred one would start only at
  // its get().
  auto first = std::async(std::launch::async, [&] { return put(png); });
  auto second = std::async(std::launch::async, [&] { return put(other); });
  EXPECT_EQ(first.get()["ok"], true);
  EXPECT_EQ(second.get()["ok"], true);

  const auto paths = rig.clipboard.paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(fs::path(paths[0]).parent_path(), fs::path(paths[1]).parent_path());
  const auto contents = rig.clipboard.contents();
  // Either program may be recorded first, so the contents are compared without regard to order.
  EXPECT_EQ(std::multiset<std::string>(contents.begin(), contents.end()), (std::multiset<std::string>{png, other}));
  EXPECT_TRUE(left_in_temp().empty());
}

}  // namespace
}  // namespace plimo::files
