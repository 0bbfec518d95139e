// Small POSIX file helpers for the cache and files: whole small files, synced writes, positioned
// reads, files replaced whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace plimo {

class ReadOnlyFile;

// The whole file, however long; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
std::optional<std::string> read_whole(const ReadOnlyFile& file);
// Writes all of `data` at the descriptor's position, however many calls it takes; false with
// errno telling why.
bool write_fully(int fd, std::string_view data);
// Creates or truncates, writes everything and flushes to stable storage.
bool write_file_synced(const std::filesystem::path& path, std::string_view data);

// Creates an empty file that must not exist yet and closes it. The error says why not, with
// std::errc::file_exists when the name is taken.
std::error_code create_empty_new(const std::filesystem::path& path);
// Creates `path`, which must not exist yet, readable by its owner only, and writes `data` into
// it, without waiting for stable storage: for files that live only as long as one request.
// Empty on success, else the system's text for what failed.
std::string write_new_file(const std::filesystem::path& path, std::string_view data);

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
  // Appends everything `source` holds, from its first byte to its end, whatever the source's own
  // file position; false on a read or write error.
  bool append_from(const ReadOnlyFile& source);
  // Flushes to stable storage and closes; false when either fails. Once only.
  bool finish();

 private:
  friend class ReplacingFile;
  explicit WritableFile(int fd) : fd_(fd) {}
  // `creation`: O_EXCL or O_TRUNC.
  static std::optional<WritableFile> open_with(const std::filesystem::path& path, int creation);
  int fd_;
};

// A new version of `target`, written under a temporary name (".tmp" and six random letters or
// digits) in the target's folder and moved over the target only once complete: the target's name
// shows the old file or the whole new one, never a part. Whenever the new version does not make it
// into place, its temporary file is removed and the target keeps what it held.
class ReplacingFile {
 public:
  // Nothing when `target` names no folder or no temporary file can be created in it.
  static std::optional<ReplacingFile> create(const std::filesystem::path& target);
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  WritableFile& file() { return file_; }
  const std::filesystem::path& temporary_path() const { return temporary_; }
  // Flushes to stable storage, closes and moves the file over the target (replacing what is
  // there); false when any step fails. Once only.
  bool commit();

  // Names tried when the chosen temporary names exist already.
  static constexpr int kNameAttempts = 100;

 private:
  ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(fd) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once moved into place or removed
  WritableFile file_;
};

// An open file descriptor, closed on destruction.
class ReadOnlyFile {
 public:
  static std::optional<ReadOnlyFile> open(const std::filesystem::path& path);
  // `name` relative to the open directory `directory` (or to the working directory with AT_FDCWD).
  static std::optional<ReadOnlyFile> open_at(int directory, const char* name);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ~ReadOnlyFile();

  // Reads up to `length` bytes from `offset`, stopping early only at the end of the file.
  // Nothing on a read error.
  std::optional<std::string> read_at(std::uint64_t offset, std::uint64_t length) const;
  // The same into memory the caller provides; the count of bytes read.
  std::optional<std::size_t> read_into(std::uint64_t offset, char* out, std::size_t length) const;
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
