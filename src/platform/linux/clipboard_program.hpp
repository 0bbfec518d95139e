// The clipboard step on Linux: wl-copy under Wayland, xclip under X11, given the PNG file as
// standard input. Toolkit-free.
#pragma once

#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace plimo::linux_backend {

class LinuxClipboard : public platform::Clipboard {
 public:
  platform::ProgramExit put_png_file(const std::string& png_path) override;
};

// The command for the session in this environment: wl-copy when WAYLAND_DISPLAY is set, else xclip.
std::vector<std::string> clipboard_command();

// Runs `argv` (searched on PATH) with the environment plus PLIMO_CLIP_IMAGE=`png_path`, standard
// input opened on that file by the child, output and errors to /dev/null and no other descriptor
// of ours, and waits for it (not for what it leaves behind).
platform::ProgramExit run_clipboard_program(const std::vector<std::string>& argv, const std::string& png_path);

}  // namespace plimo::linux_backend
