// Following the network process through its restarts, with children of the test standing in for
// WebKit's: `sleep` started under the program name the watch looks for, killed by the test, and a
// resend that starts the next one, at once or only after WebKit would have dropped the old one.
#include "platform/linux/network_process_watch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "glib_spin.hpp"

extern char** environ;

namespace plimo::linux_backend {
namespace {

using std::chrono::milliseconds;

constexpr const char* kRestarted = "shell: 网络进程已重启，重新信任证书";
constexpr const char* kNotRestarted = "shell: 网络进程没有重新启动，证书没有重新信任";

// Stand-ins for the network process, each ended and waited for at the end of the test.
class StandIns : public ::testing::Test {
 protected:
  ~StandIns() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  pid_t start() {
    std::string argv0 = "/stand-in/" + program_;
    char sleep_for[] = "600";
    char* argv[] = {argv0.data(), sleep_for, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    started_.push_back(pid);
    return pid;
  }

  NetworkProcessWatch watch(std::function<void()> resend, ResendRetry retry = {}) {
    return NetworkProcessWatch(std::move(resend), [this](std::string line) { notes_.push_back(std::move(line)); },
                               program_, retry);
  }

  std::string program_ = "plimo-stand-in-" + std::to_string(::getpid());
  std::vector<pid_t> started_;
  std::vector<std::string> notes_;
};

TEST_F(StandIns, EachProcessThatTakesOverIsWatchedInTurn) {
  int resends = 0;
  pid_t current = start();
  auto watching = watch([&] {
    ++resends;
    current = start();
  });
  watching.start();
  EXPECT_TRUE(notes_.empty());
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(::kill(current, SIGKILL), 0);
    ASSERT_TRUE(spin_until([&] { return notes_.size() == static_cast<std::size_t>(round); })) << "round " << round;
    EXPECT_EQ(resends, round);
    EXPECT_EQ(notes_.back(), kRestarted);
  }
}

TEST_F(StandIns, ResendsAgainUntilAProcessRuns) {
  // WebKit starts the next process only once it has dropped the old one: here at the third resend.
  int resends = 0;
  pid_t current = start();
  auto watching = watch(
      [&] {
        if (++resends >= 3) current = start();
      },
      {milliseconds(1), milliseconds(4), 5});
  watching.start();
  ASSERT_EQ(::kill(current, SIGKILL), 0);
  ASSERT_TRUE(spin_until([&] { return !notes_.empty(); }));
  EXPECT_EQ(notes_, std::vector<std::string>{kRestarted});
  EXPECT_EQ(resends, 3);
  // The tries start afresh for the next restart.
  ASSERT_EQ(::kill(current, SIGKILL), 0);
  ASSERT_TRUE(spin_until([&] { return notes_.size() == 2; }));
  EXPECT_EQ(notes_.back(), kRestarted);
  EXPECT_EQ(resends, 4);
}

TEST_F(StandIns, GivesUpWhenNoProcessComes) {
  int resends = 0;
  const pid_t only = start();
  auto watching = watch([&] { ++resends; }, {milliseconds(1), milliseconds(2), 4});
  watching.start();
  ASSERT_EQ(::kill(only, SIGKILL), 0);
  ASSERT_TRUE(spin_until([&] { return !notes_.empty(); }));
  EXPECT_EQ(notes_, std::vector<std::string>{kNotRestarted});
  EXPECT_EQ(resends, 4);
}

TEST_F(StandIns, SaysSoWhenNoProcessRunsAtTheStart) {
  auto watching = watch([] {});
  watching.start();
  EXPECT_EQ(notes_, std::vector<std::string>{"shell: 找不到网络进程，它重启后证书不会重新信任"});
}

}  // namespace
}  // namespace plimo::linux_backend
