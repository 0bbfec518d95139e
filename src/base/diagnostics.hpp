// Diagnostic lines: appended to "diag.txt" in the log directory with a timestamp by a writer
// thread of their own, so the caller never waits on the disk. The file is rotated at about 1 MiB,
// keeping one older file as "diag.txt.1". Lines are composed by their callers without secrets or
// URL query strings; control characters are replaced and overlong lines cut here.
//
// The writer keeps the file open between batches and reopens it only when it rotates it, so a
// file removed or renamed from outside is noticed at the next rotation at the latest. Once woken,
// it gathers lines for a few milliseconds before writing, so a burst of lines costs one wake-up
// and one write rather than one of each per line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plimo {

class Diagnostics {
 public:
  static constexpr std::size_t kRotateAt = 1 << 20;
  static constexpr std::size_t kMaxLineBytes = 512;
  static constexpr std::size_t kMaxPendingLines = 4096;
  // Long enough to gather the lines of a burst, short enough that a line is on disk before anyone
  // reading the file would look.
  static constexpr std::chrono::milliseconds kGatherFor{4};

  Diagnostics() = default;
  ~Diagnostics();
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // Records, once for the process, where the lines go. Before that, lines are dropped.
  void record_file(std::filesystem::path file);
  std::optional<std::filesystem::path> file() const;
  void line(std::string text);
  // Waits until every line handed over so far is on disk (tests and orderly shutdown). The writer
  // skips its gathering pause for it.
  void flush();

  static std::string clean(std::string text);

 private:
  struct Pending {
    std::chrono::system_clock::time_point at;
    std::string text;
  };
  void writer_loop();
  // Whether the writer should write what is pending now rather than gather more.
  bool write_now() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::vector<Pending> pending_;
  std::optional<std::filesystem::path> file_;
  bool writing_ = false;
  bool stopping_ = false;
  int flushing_ = 0;
  std::thread writer_;
};

}  // namespace plimo
