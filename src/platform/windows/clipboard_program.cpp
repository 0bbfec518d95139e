#include "platform/windows/clipboard_program.hpp"

#include <windows.h>

#include <utility>

#include "base/utf16_text.hpp"
#include "base/windows_error.hpp"
#include "platform/windows/child_process.hpp"

namespace plimo::windows_backend {

std::optional<std::vector<std::string>> clipboard_command() {
  const std::optional<std::wstring> wide = system_program(L"WindowsPowerShell\\v1.0\\powershell.exe");
  std::optional<std::string> program = wide ? utf8_from_utf16(*wide) : std::nullopt;
  if (!program) return std::nullopt;
  // The script stops at its first error, so any failure shows as a non-zero exit code; the image
  // is released whether or not the clipboard took it, so the caller can remove the file.
  return std::vector<std::string>{std::move(*program), "-NoProfile", "-NonInteractive", "-STA", "-Command",
          "$ErrorActionPreference='Stop'; Add-Type -AssemblyName System.Windows.Forms; "
          "Add-Type -AssemblyName System.Drawing; "
          "$im=[System.Drawing.Image]::FromFile($env:PLIMO_CLIP_IMAGE); "
          "try { [System.Windows.Forms.Clipboard]::SetImage($im) } finally { $im.Dispose() }"};
}

platform::ProgramExit run_clipboard_program(const std::vector<std::string>& argv, const std::string& png_path) {
  return run_program(argv, {platform::kClipImageVariable, png_path});
}

platform::ProgramExit WindowsClipboard::put_png_file(const std::string& png_path) {
  const std::optional<std::vector<std::string>> argv = clipboard_command();
  if (!argv) return {"powershell.exe: " + windows_error_text(GetLastError()), 0};
  return run_clipboard_program(*argv, png_path);
}

}  // namespace plimo::windows_backend
