/*
 * Runs a single gtest case in a fresh process by spawning the running executable again with a
 * filter. Output goes to a file, which is read back after the child has ended and judged together
 * with its exit status.
 */
#include "support/child_test.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/temp_dir.hpp"

extern char** environ;

namespace plimo::testing {

namespace fs = std::filesystem;

pid_t start_test_in_child(const std::string& name, const std::vector<std::string>& env, const fs::path& output) {
  // The given entries come before the inherited ones, since glibc's getenv returns the first match
  // for a name.
  std::vector<std::string> env_strings = env;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  // Takes pointers into env_strings, so that vector must be complete by now: growing it later
  // could move the strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + name;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the open above, so that stderr joins the file and not the parent's stdout.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (error != 0) throw std::runtime_error("cannot start the child test " + name);
  return pid;
}

bool ChildRun::passed() const {
  // The exit status is not enough: a filter that matches no test also exits with 0, but then
  // reports 0 tests.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
}

ChildRun run_test_in_child(const std::string& name, const std::vector<std::string>& env) {
  TempDir dir("child");
  const fs::path output = dir / "output.txt";
  ChildRun run;
  ::waitpid(start_test_in_child(name, env, output), &run.status, 0);
  std::ifstream in(output);
  run.output.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

void limit_file_size(std::uint64_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Lowers the hard limit as well as the soft one.
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot limit the file size");
}

}  // namespace plimo::testing
