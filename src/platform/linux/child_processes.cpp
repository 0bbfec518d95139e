/*
 * Reads two small files per process under the proc folder to pick out the children that run a
 * given program. running_children walks the numeric folder names and puts each one to
 * is_running_child, which first takes state and parent from "stat" and only then compares the
 * program name from "cmdline". A file that cannot be read or parsed counts as no match, as a
 * process may vanish between two reads.
 */
#include "platform/linux/child_processes.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "base/file_io.hpp"

namespace plimo::linux_backend {
namespace {

struct Stat {
  char state = 0;
  int parent = 0;
};

// "<pid> (<command>) <state> <parent> ...": the command is the program's own name, which may hold
// spaces and parentheses, so the fields are counted from its last closing parenthesis.
std::optional<Stat> read_stat(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  // The size check comes first so that the indexing after it stays in range. The shortest text
  // that passes has one digit of parent: in "7 (a) b) S 1" the last parenthesis is at 7, the state
  // at 9, the parent at 11, and the size is 12 = 7 + 5.
  if (close == std::string::npos || text->size() < close + 5 || (*text)[close + 1] != ' ' || (*text)[close + 3] != ' ')
    return std::nullopt;
  Stat stat;
  stat.state = (*text)[close + 2];
  const char* first = text->data() + close + 4;
  const char* last = text->data() + text->size();
  if (std::from_chars(first, last, stat.parent).ec != std::errc{}) return std::nullopt;
  return stat;
}

bool runs_program(const std::filesystem::path& cmdline, std::string_view program) {
  auto text = read_whole_file(cmdline);
  if (!text) return false;
  // The arguments end with NUL bytes; a process that has ended shows none.
  std::string_view first(text->c_str());
  // "/usr/bin/xclip" is compared as "xclip"; an argument without a slash is compared whole.
  if (const auto slash = first.rfind('/'); slash != std::string_view::npos) first.remove_prefix(slash + 1);
  return !first.empty() && first == program;
}

}  // namespace

bool is_running_child(const std::filesystem::path& proc, int pid, int parent, std::string_view program) {
  const auto folder = proc / std::to_string(pid);
  auto stat = read_stat(folder / "stat");
  if (!stat || stat->parent != parent || stat->state == 'Z' || stat->state == 'X') return false;
  return runs_program(folder / "cmdline", program);
}

std::vector<int> running_children(const std::filesystem::path& proc, int parent, std::string_view program) {
  std::vector<int> found;
  std::error_code error;
  // An error ends the walk, and the children found up to then are returned.
  for (std::filesystem::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    int pid = 0;
    const auto [rest, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a positive number, so "self" and "12a" are passed over.
    if (ec != std::errc{} || rest != name.data() + name.size() || pid <= 0) continue;
    if (is_running_child(proc, pid, parent, program)) found.push_back(pid);
  }
  return found;
}

}  // namespace plimo::linux_backend
