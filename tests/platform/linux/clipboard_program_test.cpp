// The clipboard step on Linux: how the program is started, what it is given, what comes back.
#include "platform/linux/clipboard_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "support/temp_dir.hpp"
#include "support/file_text.hpp"

namespace plimo::linux_backend {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class ClipboardProgram : public ::testing::Test {
 protected:
  ClipboardProgram() { std::ofstream(image, std::ios::binary) << image_bytes; }

  // An executable shell script in the test's folder.
  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  testing::TempDir dir{"clip-program"};
  const fs::path image = dir / "image.png";
  const std::string image_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100'000, '\xab') + '\0' + "end";
};

TEST_F(ClipboardProgram, GivesThePathOnlyInTheVariableAndTheBytesOnStandardInput) {
  const std::string out = dir.string();
  const std::string program = script("record", R"(printf '%s' "$PLIMO_CLIP_IMAGE" > ")" + out + R"(/variable"
env | grep -c '^PLIMO_CLIP_IMAGE=' > ")" + out + R"(/occurrences"
printf '%s' "$PLIMO_TEST_MARK" > ")" + out + R"(/mark"
cat > ")" + out + R"(/input"
for a in "$0" "$@"; do printf '%s\n' "$a"; done > ")" + out + R"(/arguments"
)");
  // A stale value of ours must not reach the program beside the real one; the rest of our
  // environment must.
  ::setenv(platform::kClipImageVariable, "/stale/path.png", 1);
  ::setenv("PLIMO_TEST_MARK", "inherited", 1);
  const platform::ProgramExit exit = run_clipboard_program({program, "--type", "image/png"}, image.string());
  ::unsetenv(platform::kClipImageVariable);
  ::unsetenv("PLIMO_TEST_MARK");

  EXPECT_EQ(exit.start_error, "");
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(read_file(dir / "variable"), image.string());
  EXPECT_EQ(read_file(dir / "occurrences"), "1\n");
  EXPECT_EQ(read_file(dir / "mark"), "inherited");
  EXPECT_EQ(read_file(dir / "input"), image_bytes);
  EXPECT_EQ(read_file(dir / "arguments"), program + "\n--type\nimage/png\n");
}

TEST_F(ClipboardProgram, ReportsTheExitCode) {
  struct Case {
    std::string body;
    int code;
  } cases[] = {
      {"exit 0\n", 0},
      {"exit 1\n", 1},
      {"exit 42\n", 42},
      {"exit 255\n", 255},
      {"kill -KILL $$\n", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    const platform::ProgramExit exit = run_clipboard_program({script("exits", c.body)}, image.string());
    EXPECT_EQ(exit.start_error, "") << c.body;
    EXPECT_EQ(exit.exit_code, c.code) << c.body;
  }
}

TEST_F(ClipboardProgram, ProgramThatCannotStartGivesTheSystemText) {
  const std::string not_executable = (dir / "not-executable").string();
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  struct Case {
    std::string program;
    std::string image;
    std::string error;
  } cases[] = {
      {"plimo-no-such-clipboard-program", image.string(), "plimo-no-such-clipboard-program: No such file or directory"},
      {(dir / "missing").string(), image.string(), (dir / "missing").string() + ": No such file or directory"},
      {not_executable, image.string(), not_executable + ": Permission denied"},
      {script("fine", "exit 0\n"), (dir / "no-image.png").string(), script("fine", "exit 0\n") + ": No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_clipboard_program({c.program}, c.image).start_error, c.error) << c.program;
}

// xclip forks and stays behind to serve the selection. Waiting must end with the program it
// started, and what stays behind must hold nothing of ours but its standard streams.
TEST_F(ClipboardProgram, ProgramThatLeavesAChildBehindDoesNotHoldTheCallerUp) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // without close-on-exec, as a careless library might open one
  const std::string child_file = (dir / "child").string();
  const std::string program = script("daemon", "sleep 60 &\necho $! > \"" + child_file + "\"\nexit 0\n");

  auto running = std::async(std::launch::async, [&] { return run_clipboard_program({program}, image.string()); });
  const bool returned = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const pid_t child = std::atoi(read_file(child_file).c_str());
  ASSERT_TRUE(returned);
  EXPECT_EQ(running.get().exit_code, 0);

  // Our write end closed, the pipe ends at once unless the child that stayed behind inherited it.
  ::close(pipe_fds[1]);
  pollfd readable{pipe_fds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 5000), 1) << "the pipe is still held open";
  char byte;
  if (readable.revents != 0) {
    EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 0);
  }
  ::close(pipe_fds[0]);
  if (child > 0) ::kill(child, SIGTERM);
}

}  // namespace
}  // namespace plimo::linux_backend
