#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace plimo {
namespace {

// Writes all of `data` at the descriptor's position, however many calls it takes; false with
// errno telling why.
bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    // A signal that arrives before anything is written is no failure, so the same bytes are tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so one is supplied for callers that turn it into a message.
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The close runs whatever `ok` says, so a failed write does not leak the descriptor. The result is
// true when the write, the sync and the close all succeeded.
bool sync_and_close(int fd, bool ok) {
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool write_file_synced(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return sync_and_close(fd, write_fully(fd, data));
}

std::error_code create_empty_new(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  ::close(fd);
  return {};
}

std::error_code create_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return {errno, std::generic_category()};
  return {};
}

Status write_new_file(const std::filesystem::path& path, std::string_view data) {
  auto system_text = [] { return std::generic_category().message(errno); };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Status::failure(system_text());
  if (!write_fully(fd, data)) {
    std::string error = system_text();
    ::close(fd);
    return Status::failure(std::move(error));
  }
  if (::close(fd) != 0) return Status::failure(system_text());
  return {};
}

// rename() swaps the name in one step, so whoever opens `to` gets the old file or the new one.
// Both paths must lie on the same file system.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<WritableFile> WritableFile::open_with(const std::filesystem::path& path, std::error_code* error) {
  // Every file made here is new: O_EXCL refuses a name that is taken, a link included, and
  // O_NOFOLLOW says so for whoever reads this.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (error) *error = {errno, std::generic_category()};
    return std::nullopt;
  }
  return WritableFile(fd);
}

std::optional<WritableFile> WritableFile::open_replacement(const std::filesystem::path& temporary,
                                                           const std::filesystem::path& target,
                                                           std::error_code* error) {
  auto failed = [error] {
    if (error) *error = {errno, std::generic_category()};
    return std::nullopt;
  };
  struct stat old {};
  const bool carried = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A new file is readable and writable by whoever the user's umask allows, like any file the user
  // saves. Over a file, only its owner may open it until it grants what the old one granted: set
  // later, the umask's wider grant would let others open it in between and read what follows.
  int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, carried ? old.st_mode & 0700 : 0666);
  if (fd < 0) return failed();
  if (!carried) return WritableFile(fd);
  // The permission bits only: a set-user-id bit has no business on the content that replaces.
  mode_t mode = old.st_mode & 0777;
  struct stat made {};
  // The group's grant was meant for the old file's group; where the new file cannot belong to it,
  // its group gets no more than everyone else.
  if (::fstat(fd, &made) != 0 || (made.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0))
    mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
  if (::fchmod(fd, mode) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = saved;
    return failed();
  }
  return WritableFile(fd);
}

WritableFile::~WritableFile() { close(); }

void WritableFile::close() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

bool WritableFile::write_all(std::string_view data) { return file_ >= 0 && write_fully(file_, data); }

// Copies `source` from its first byte to this file's current position. pread() takes its own
// offset, so the position of the source descriptor neither matters nor moves.
bool WritableFile::append_from(const ReadOnlyFile& source) {
  if (file_ < 0) return false;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(source.fd(), buffer.get(), kChunk, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_fully(file_, {buffer.get(), static_cast<std::size_t>(got)})) return false;
    offset += got;
  }
}

bool WritableFile::finish() {
  if (file_ < 0) return false;
  int fd = file_;
  // Given up before the close, so the destructor cannot close a number the system may have handed
  // out again; later writes return false.
  file_ = -1;
  return sync_and_close(fd, true);
}

// Nothing marks a temporary file here.
bool WritableFile::finish_replacement() { return finish(); }

std::optional<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  return open_at(AT_FDCWD, path.c_str());
}

std::optional<ReadOnlyFile> ReadOnlyFile::open_at(int directory, const char* name) {
  int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ReadOnlyFile(fd);
}

std::optional<ReadOnlyFile> ReadOnlyFile::open_regular(const std::filesystem::path& path) {
  return open_regular_at(AT_FDCWD, path.c_str());
}

std::optional<ReadOnlyFile> ReadOnlyFile::open_regular_at(int directory, const char* name) {
  int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ReadOnlyFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

std::optional<std::uint64_t> ReadOnlyFile::size() const {
  struct stat info {};
  if (::fstat(file_, &info) != 0 || info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (file_ >= 0) ::close(file_);
}

// A count below `length` means the file ended: 100 bytes asked for at offset 950 of a 1000-byte
// file give 50.
std::optional<std::size_t> ReadOnlyFile::read_into(std::uint64_t offset, char* out, std::size_t length) const {
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t got = ::pread(file_, out + filled, length - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

std::optional<AppendingFile> AppendingFile::open(const std::filesystem::path& path, bool truncate) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0644);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // The starting size is what the file already holds, or 0 if it cannot be determined.
  return AppendingFile(fd, ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0);
}

AppendingFile::~AppendingFile() {
  if (file_ >= 0) ::close(file_);
}

bool AppendingFile::append(std::string_view data) { return write_fully(file_, data); }

}  // namespace plimo
