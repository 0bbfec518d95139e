// Small file helpers for the cache, the files and the diagnostic lines: whole small files, synced
// writes, positioned reads, files replaced whole, a log appended to. The operating system's calls
// live in file_io_posix.cpp and file_io_windows.cpp; Windows paths go to the wide-character
// calls as the path object holds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/status.hpp"

namespace plimo {

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
inline constexpr NativeFile kNoFile = nullptr;
#else
using NativeFile = int;  // a file descriptor
inline constexpr NativeFile kNoFile = -1;
#endif

class ReadOnlyFile;

// The whole file, however long; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
std::optional<std::string> read_whole(const ReadOnlyFile& file);
// Creates or truncates, writes everything and flushes to stable storage.
bool write_file_synced(const std::filesystem::path& path, std::string_view data);

// Creates an empty file that must not exist yet (a link of that name counts as taken) and closes it. The error says why not, with
// std::errc::file_exists when the name is taken.
std::error_code create_empty_new(const std::filesystem::path& path);
// Creates `path`, which must not exist yet, readable by its owner only, and writes `data` into
// it, without waiting for stable storage: for files that live only as long as one request.
// Fails with the system's text for what failed.
Status write_new_file(const std::filesystem::path& path, std::string_view data);
// Creates a folder that must not exist yet, which only the current user may enter. The error
// says why not, with std::errc::file_exists when the name is taken.
std::error_code create_private_folder(const std::filesystem::path& path);
// Moves `from` over `to`, replacing what is there, in one step; false when it cannot.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A file being written in pieces, then flushed to stable storage and closed. Closed without
// flushing when dropped unfinished; removing it is the caller's business.
class WritableFile {
 public:
  // Never over an existing file nor through a link: whatever holds the name, a file of the user's
  // or a link planted there, stays as it is. The error says why not, with
  // std::errc::file_exists when the name is taken.
  static std::optional<WritableFile> create_new(const std::filesystem::path& path,
                                                std::error_code* error = nullptr);
  WritableFile(WritableFile&& other) noexcept : file_(other.file_) { other.file_ = kNoFile; }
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
  explicit WritableFile(NativeFile file) : file_(file) {}
  // Closes without flushing (a file about to be removed).
  void close();
  // A new file, never over one that exists, never through a link. The error says why not, with
  // std::errc::file_exists when the name is taken.
  static std::optional<WritableFile> open_with(const std::filesystem::path& path, std::error_code* error = nullptr);
  // The temporary file of a new version of `target`, new, for reading and writing. It grants
  // what `target` grants when that is a file already (a private file stays private once
  // replaced), else what the user's settings give any new file; on Windows it is marked
  // temporary. The error as for open_with.
  static std::optional<WritableFile> open_replacement(const std::filesystem::path& temporary,
                                                      const std::filesystem::path& target, std::error_code* error);
  // finish() for that file, which then no longer carries the temporary mark.
  bool finish_replacement();
  NativeFile file_;
};

// A new version of `target`, written under a temporary name (".tmp" and six random letters or
// digits) in the target's folder and moved over the target only once complete: the target's name
// shows the old file or the whole new one, never a part. The new version grants others what the
// old file granted (on POSIX its permission bits and group). Whenever the new version does not make
// it into place, its temporary file is removed and the target keeps what it held.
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
  ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, WritableFile file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once moved into place or removed
  WritableFile file_;
};

// A file open for reading, closed on destruction.
class ReadOnlyFile {
 public:
  static std::optional<ReadOnlyFile> open(const std::filesystem::path& path);
  // `name` relative to the open directory `directory` (or to the working directory with AT_FDCWD).
  // POSIX builds only.
  static std::optional<ReadOnlyFile> open_at(int directory, const char* name);
  // Only a regular file that `path` names itself: never through a link at its last step, and
  // without waiting for a writer when it is a pipe. For files others may have swapped under a
  // folder of the program's own.
  static std::optional<ReadOnlyFile> open_regular(const std::filesystem::path& path);
  // The same, relative to an open directory. POSIX builds only.
  static std::optional<ReadOnlyFile> open_regular_at(int directory, const char* name);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept : file_(other.file_) { other.file_ = kNoFile; }
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ~ReadOnlyFile();

  // Reads up to `length` bytes from `offset`, stopping early only at the end of the file.
  // Nothing on a read error.
  std::optional<std::string> read_at(std::uint64_t offset, std::uint64_t length) const;
  // The same into memory the caller provides; the count of bytes read.
  std::optional<std::size_t> read_into(std::uint64_t offset, char* out, std::size_t length) const;
  NativeFile fd() const { return file_; }
  // The file's length in bytes; nothing when it cannot be asked.
  std::optional<std::uint64_t> size() const;

 private:
  explicit ReadOnlyFile(NativeFile file) : file_(file) {}
  NativeFile file_;
};

// A file written at its end only, without waiting for stable storage: a log. Closed when dropped.
class AppendingFile {
 public:
  // Created when missing; emptied first with `truncate`.
  static std::optional<AppendingFile> open(const std::filesystem::path& path, bool truncate);
  AppendingFile(AppendingFile&& other) noexcept : file_(other.file_), size_(other.size_) { other.file_ = kNoFile; }
  AppendingFile& operator=(AppendingFile&&) = delete;
  ~AppendingFile();

  // Bytes in the file when it was opened.
  std::uint64_t size_at_open() const { return size_; }
  bool append(std::string_view data);

 private:
  AppendingFile(NativeFile file, std::uint64_t size) : file_(file), size_(size) {}
  NativeFile file_;
  std::uint64_t size_;
};

}  // namespace plimo
