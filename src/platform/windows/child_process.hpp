// Programs the shell starts: the browser hand-off, File Explorer and the clipboard step. Each is
// named by its full path, first on its command line; command lines built from arguments are split
// back into exactly those arguments by the usual parsing of Windows programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "platform/clipboard.hpp"

namespace plimo::windows_backend {

// A program the system ships, by its path below the system folder (System32) or the Windows
// folder. Never left to the program search, which looks in our own folder and the current one
// before the system's: a file named like it there would run in its place. Nothing when the system
// cannot say where its folder is.
std::optional<std::wstring> system_program(std::wstring_view relative);
std::optional<std::wstring> windows_program(std::wstring_view relative);

// One argument as it goes into a command line: unchanged when it holds no space, tab, line break
// or double quote and is not empty; otherwise in double quotes, with each quote and the
// backslashes before a quote (or before the closing quote) escaped.
std::wstring quote_argument(std::wstring_view argument);
// The arguments quoted and joined by single spaces.
std::wstring command_line(const std::vector<std::wstring>& argv);

// Starts the program named first in `line` and does not wait for it, or fails with the system's
// text. For programs that read their command line themselves rather
// than as the C runtime splits it.
Status start_program(std::wstring line);

// A variable set for one child, in place of any of ours with the same name (compared, as the
// system does, without regard to case).
struct ChildVariable {
  std::string name;
  std::string value;
};

// Runs the program without a console window, with our environment plus `variable`, its three
// standard streams on NUL and no other handle of ours, and waits for it to exit (not for what it
// starts in turn).
platform::ProgramExit run_program(const std::vector<std::string>& argv, const ChildVariable& variable);

// The environment block a child gets for `run_program`: ours, without any variable named like
// `name`, plus `name`=`value`, sorted by name without regard to case as the system asks.
std::wstring environment_with(std::wstring_view name, std::wstring_view value);

}  // namespace plimo::windows_backend
