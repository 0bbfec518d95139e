// Small POSIX file helpers: whole small files, synced writes, positioned reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plimo {

// The whole file, however long; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// Creates or truncates, writes everything and flushes to stable storage.
bool write_file_synced(const std::filesystem::path& path, std::string_view data);

// Creates `path`, which must not exist yet, readable by its owner only, and writes `data` into
// it, without waiting for stable storage: for files that live only as long as one request.
// Empty on success, else the system's text for what failed.
std::string write_new_file(const std::filesystem::path& path, std::string_view data);

// A file being written: created new (never over an existing one), written in pieces, then flushed
// to stable storage and closed. Closed without flushing when dropped unfinished; removing it is
// the caller's business (it usually lives in a working directory that goes as a whole).
class WritableFile {
 public:
  static std::optional<WritableFile> create_new(const std::filesystem::path& path);
  WritableFile(WritableFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WritableFile& operator=(WritableFile&&) = delete;
  ~WritableFile();

  bool write_all(std::string_view data);
  // Flushes to stable storage and closes; false when either fails. Once only.
  bool finish();

 private:
  explicit WritableFile(int fd) : fd_(fd) {}
  int fd_;
};

// An open file descriptor, closed on destruction.
class ReadOnlyFile {
 public:
  static std::optional<ReadOnlyFile> open(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ~ReadOnlyFile();

  // Reads up to `length` bytes from `offset`, stopping early only at the end of the file.
  // Nothing on a read error.
  std::optional<std::string> read_at(std::uint64_t offset, std::uint64_t length) const;
  int fd() const { return fd_; }
  // Hands the descriptor over; this object no longer closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace plimo
