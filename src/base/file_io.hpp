// Small POSIX file helpers for the cache and downloads: whole small files, synced writes,
// positioned reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace plimo {

// The whole file, however long; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// Creates or truncates, writes everything and flushes to stable storage.
bool write_file_synced(const std::filesystem::path& path, std::string_view data);

// Creates an empty file that must not exist yet and closes it. The error says why not, with
// std::errc::file_exists when the name is taken.
std::error_code create_empty_new(const std::filesystem::path& path);

// A file being written in pieces, then flushed to stable storage and closed. Closed without
// flushing when dropped unfinished; removing it is the caller's business.
class WritableFile {
 public:
  // Never over an existing file (a cache working directory is fresh, so a clash is a fault).
  static std::optional<WritableFile> create_new(const std::filesystem::path& path);
  // Over whatever is there (a download's part file left by an earlier run starts again).
  static std::optional<WritableFile> create_or_truncate(const std::filesystem::path& path);
  WritableFile(WritableFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WritableFile& operator=(WritableFile&&) = delete;
  ~WritableFile();

  bool write_all(std::string_view data);
  // Flushes to stable storage and closes; false when either fails. Once only.
  bool finish();

 private:
  explicit WritableFile(int fd) : fd_(fd) {}
  // `creation`: O_EXCL or O_TRUNC.
  static std::optional<WritableFile> open_with(const std::filesystem::path& path, int creation);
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
