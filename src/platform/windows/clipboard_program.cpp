#include "platform/windows/clipboard_program.hpp"

#include "platform/windows/child_process.hpp"

namespace plimo::windows_backend {

std::vector<std::string> clipboard_command() {
  // The script stops at its first error, so any failure shows as a non-zero exit code; the image
  // is released whether or not the clipboard took it, so the caller can remove the file.
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-STA", "-Command",
          "$ErrorActionPreference='Stop'; Add-Type -AssemblyName System.Windows.Forms; "
          "Add-Type -AssemblyName System.Drawing; "
          "$im=[System.Drawing.Image]::FromFile($env:PLIMO_CLIP_IMAGE); "
          "try { [System.Windows.Forms.Clipboard]::SetImage($im) } finally { $im.Dispose() }"};
}

platform::ProgramExit run_clipboard_program(const std::vector<std::string>& argv, const std::string& png_path) {
  return run_program(argv, {platform::kClipImageVariable, png_path});
}

platform::ProgramExit WindowsClipboard::put_png_file(const std::string& png_path) {
  return run_clipboard_program(clipboard_command(), png_path);
}

}  // namespace plimo::windows_backend
