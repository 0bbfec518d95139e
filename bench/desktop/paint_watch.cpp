// paint_watch: starts a program and tells when given colours first cover the middle of the X
// screen, timed from just before the program was started.
//
//   paint_watch [--every-ms N] [--timeout-s N] --colour RRGGBB [--colour RRGGBB ...] -- program args...
//
// Prints JSON lines on stdout: {"pid": N} once the program runs, then {"colour": "RRGGBB", "ms": T}
// the first time a 32x32 patch at the centre of the screen is (almost) all that colour. The shell
// centres its main window and its pages here fill the window with one background colour, so the
// patch turning that colour is the page's first paint on screen. After the last colour (or the
// timeout) it only waits for the program, and exits when the program does.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Watched {
  std::string name;
  unsigned r, g, b;
  bool seen = false;
};

int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int usage() {
  std::fprintf(stderr,
               "usage: paint_watch [--every-ms N] [--timeout-s N] --colour RRGGBB ... -- program args...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Watched> colours;
  int every_ms = 2;
  int timeout_s = 60;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (arg == "--colour") {
      std::string hex = argv[++i];
      if (hex.size() != 6) return usage();
      unsigned long value = std::strtoul(hex.c_str(), nullptr, 16);
      colours.push_back({hex, static_cast<unsigned>((value >> 16) & 0xff),
                         static_cast<unsigned>((value >> 8) & 0xff), static_cast<unsigned>(value & 0xff)});
    } else if (arg == "--every-ms") {
      every_ms = std::atoi(argv[++i]);
    } else if (arg == "--timeout-s") {
      timeout_s = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }
  if (i >= argc || colours.empty()) return usage();

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "paint_watch: cannot open the display\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int size = 32;
  const int x = DisplayWidth(display, screen) / 2 - size / 2;
  const int y = DisplayHeight(display, screen) / 2 - size / 2;

  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("paint_watch: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[i], argv + i);
    std::perror("paint_watch: exec");
    _exit(127);
  }
  std::printf("{\"pid\":%d}\n", static_cast<int>(child));
  std::fflush(stdout);

  const auto deadline = start + std::chrono::seconds(timeout_s);
  std::size_t remaining = colours.size();
  int status = 0;
  bool exited = false;
  while (remaining > 0 && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    XImage* image = XGetImage(display, root, x, y, size, size, AllPlanes, ZPixmap);
    if (image != nullptr) {
      const auto now = std::chrono::steady_clock::now();
      const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask),
                bs = shift_of(image->blue_mask);
      for (auto& colour : colours) {
        if (colour.seen) continue;
        int matching = 0;
        for (int py = 0; py < size; ++py) {
          for (int px = 0; px < size; ++px) {
            unsigned long pixel = XGetPixel(image, px, py);
            unsigned r = static_cast<unsigned>((pixel & image->red_mask) >> rs);
            unsigned g = static_cast<unsigned>((pixel & image->green_mask) >> gs);
            unsigned b = static_cast<unsigned>((pixel & image->blue_mask) >> bs);
            if (r == colour.r && g == colour.g && b == colour.b) ++matching;
          }
        }
        // A caret or a glyph may cross the patch; most of it must be the colour.
        if (matching * 100 >= size * size * 95) {
          colour.seen = true;
          --remaining;
          std::printf("{\"colour\":\"%s\",\"ms\":%.1f}\n", colour.name.c_str(),
                      std::chrono::duration<double, std::milli>(now - start).count());
          std::fflush(stdout);
        }
      }
      XDestroyImage(image);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  XCloseDisplay(display);
  if (!exited) waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
