// Diagnostic lines: appended to "diag.txt" in the log directory with a timestamp by a writer
// thread of their own, so the caller never waits on the disk. The file is rotated at about 1 MiB,
// keeping one older file as "diag.txt.1". Lines are composed by their callers without secrets or
// URL query strings; control characters are replaced and overlong lines cut here.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace plimo {

class Diagnostics {
 public:
  static constexpr std::size_t kRotateAt = 1 << 20;
  static constexpr std::size_t kMaxLineBytes = 512;
  static constexpr std::size_t kMaxPendingLines = 4096;

  Diagnostics() = default;
  ~Diagnostics();
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // Records, once for the process, where the lines go. Before that, lines are dropped.
  void record_file(std::filesystem::path file);
  std::optional<std::filesystem::path> file() const;
  void line(std::string text);
  // Waits until every line handed over so far is on disk (tests and orderly shutdown).
  void flush();

  static std::string clean(std::string text);

 private:
  void writer_loop();
  // One open of the file for a whole batch of lines.
  void append(const std::deque<std::string>& batch);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> pending_;
  std::optional<std::filesystem::path> file_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace plimo
