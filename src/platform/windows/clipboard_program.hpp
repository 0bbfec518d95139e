// The clipboard step on Windows: Windows PowerShell in a single-threaded apartment loads the image
// named by PLIMO_CLIP_IMAGE and hands it to the .NET clipboard.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace plimo::windows_backend {

class WindowsClipboard : public platform::Clipboard {
 public:
  platform::ProgramExit put_png_file(const std::string& png_path) override;
};

// The fixed command: Windows PowerShell by its full path in the system folder, its arguments, the
// script last. No image path is in it. Nothing when the system folder is unknown.
std::optional<std::vector<std::string>> clipboard_command();

// Runs `argv` with PLIMO_CLIP_IMAGE=`png_path` added to its environment (see run_program) and
// waits for it.
platform::ProgramExit run_clipboard_program(const std::vector<std::string>& argv, const std::string& png_path);

}  // namespace plimo::windows_backend
