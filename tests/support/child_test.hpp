// Runs one test of the running test program in a child process, for what must not touch the
// test process itself: a file size limit (a full disk), a kill in the middle of work.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plimo::testing {

// Starts the test `name` (usually a DISABLED_ one, run only this way) of this program in a child
// process, with `env` ("NAME=value") added to the environment and its output going to `output`.
pid_t start_test_in_child(const std::string& name, const std::vector<std::string>& env,
                          const std::filesystem::path& output);

struct ChildRun {
  int status = 0;  // as waitpid reports it
  std::string output;
  // The child ended normally and its test passed.
  bool passed() const;
};
// Starts the test as above and waits for it.
ChildRun run_test_in_child(const std::string& name, const std::vector<std::string>& env);

// For the child: files of this process may not grow past `bytes`; a write beyond fails with EFBIG,
// as on a full disk, instead of ending the process.
void limit_file_size(std::uint64_t bytes);

}  // namespace plimo::testing
