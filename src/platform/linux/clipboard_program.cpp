#include "platform/linux/clipboard_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace plimo::linux_backend {
namespace {

// The program's environment: ours, with PLIMO_CLIP_IMAGE set to the image path.
std::vector<std::string> child_environment(const std::string& png_path) {
  const std::string prefix = std::string(platform::kClipImageVariable) + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
  variables.push_back(prefix + png_path);
  return variables;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::vector<std::string> clipboard_command() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && wayland[0] != '\0') return {"wl-copy", "--type", "image/png"};
  return {"xclip", "-selection", "clipboard", "-target", "image/png", "-in"};
}

platform::ProgramExit run_clipboard_program(const std::vector<std::string>& argv, const std::string& png_path) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(png_path);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);

  FileActions actions;
  // The child opens the image itself, so the path is in no command line. Both clipboard programs
  // stay behind to serve the selection: any pipe or socket they inherited would stay open with
  // them, so they get their three standard streams and nothing else of ours.
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, png_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, arg_pointers[0], actions.get(), nullptr, arg_pointers.data(), env_pointers.data());
  if (error != 0) return {args[0] + ": " + std::strerror(error), 0};

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {std::string("waitpid: ") + std::strerror(errno), 0};
  }
  if (WIFEXITED(status)) return {{}, WEXITSTATUS(status)};
  return {{}, 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0)};
}

platform::ProgramExit LinuxClipboard::put_png_file(const std::string& png_path) {
  return run_clipboard_program(clipboard_command(), png_path);
}

}  // namespace plimo::linux_backend
