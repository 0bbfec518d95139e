// The external program that puts an image file on the system clipboard. The shell calls no
// clipboard function itself.
#pragma once

#include <string>

namespace plimo::platform {

inline constexpr const char* kClipImageVariable = "PLIMO_CLIP_IMAGE";

struct ProgramExit {
  // Empty when the program ran; otherwise the system's text for why it could not be started.
  std::string start_error;
  int exit_code = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Runs the clipboard program on the PNG file and waits for it to exit. The path reaches the
  // program only through the environment variable PLIMO_CLIP_IMAGE, never in its command line.
  virtual ProgramExit put_png_file(const std::string& png_path) = 0;
};

}  // namespace plimo::platform
