#include "base/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "base/random_id.hpp"

namespace plimo {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::nullopt;
  return read_whole(*file);
}

std::optional<std::string> read_whole(const ReadOnlyFile& file) {
  // Records are a few dozen bytes: a first read into one page on the stack, then a string of the
  // size found; a file that fills the page is read on in growing steps until its end.
  constexpr std::size_t kPage = 4096;
  char page[kPage];
  auto first = file.read_into(0, page, kPage);
  if (!first) return std::nullopt;
  std::string text(page, *first);
  if (*first < kPage) return text;
  for (std::size_t step = 2 * kPage;; step = std::min<std::size_t>(step * 2, std::size_t{16} << 20)) {
    auto chunk = file.read_at(text.size(), step);
    if (!chunk) return std::nullopt;
    text += *chunk;
    if (chunk->size() < step) return text;
  }
}

bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

namespace {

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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  ::close(fd);
  return {};
}

std::string write_new_file(const std::filesystem::path& path, std::string_view data) {
  auto system_text = [] { return std::generic_category().message(errno); };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return system_text();
  if (!write_fully(fd, data)) {
    std::string error = system_text();
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return system_text();
  return {};
}

std::optional<WritableFile> WritableFile::create_new(const std::filesystem::path& path) {
  return open_with(path, O_EXCL);
}

std::optional<WritableFile> WritableFile::create_or_truncate(const std::filesystem::path& path) {
  return open_with(path, O_TRUNC);
}

std::optional<WritableFile> WritableFile::open_with(const std::filesystem::path& path, int creation) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | creation | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  return WritableFile(fd);
}

WritableFile::~WritableFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool WritableFile::write_all(std::string_view data) { return fd_ >= 0 && write_fully(fd_, data); }

bool WritableFile::append_from(const ReadOnlyFile& source) {
  if (fd_ < 0) return false;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(source.fd(), buffer.get(), kChunk, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_fully(fd_, {buffer.get(), static_cast<std::size_t>(got)})) return false;
    offset += got;
  }
}

bool WritableFile::finish() {
  if (fd_ < 0) return false;
  int fd = fd_;
  fd_ = -1;
  return sync_and_close(fd, true);
}

std::optional<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return std::nullopt;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path temporary = folder / (".tmp" + random_alphanumeric(6));
    // Readable and writable by whoever the user's umask allows, like any file the user saves.
    int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return ReplacingFile(target, std::move(temporary), fd);
    if (errno != EEXIST && errno != EINTR) return std::nullopt;
  }
  return std::nullopt;
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool ReplacingFile::commit() {
  if (temporary_.empty()) return false;
  if (!file_.finish() || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

std::optional<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  return open_at(AT_FDCWD, path.c_str());
}

std::optional<ReadOnlyFile> ReadOnlyFile::open_at(int directory, const char* name) {
  int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ReadOnlyFile(fd);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ReadOnlyFile::read_at(std::uint64_t offset, std::uint64_t length) const {
  std::string out;
  out.resize(static_cast<std::size_t>(length));
  auto filled = read_into(offset, out.data(), out.size());
  if (!filled) return std::nullopt;
  out.resize(*filled);
  return out;
}

std::optional<std::size_t> ReadOnlyFile::read_into(std::uint64_t offset, char* out, std::size_t length) const {
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t got = ::pread(fd_, out + filled, length - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace plimo
