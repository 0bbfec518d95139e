#include "base/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace plimo {

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::nullopt;
  // Records are a few dozen bytes: a first read of one page avoids zeroing `limit` bytes for each
  // of them; only a file that fills the page is read again up to the limit.
  constexpr std::size_t kFirstRead = 4096;
  auto text = file->read_at(0, std::min(limit + 1, kFirstRead));
  if (text && text->size() == kFirstRead && limit + 1 > kFirstRead) text = file->read_at(0, limit + 1);
  if (!text || text->size() > limit) return std::nullopt;
  return text;
}

bool write_file_synced(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) data.remove_prefix(static_cast<std::size_t>(written));
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

std::optional<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ReadOnlyFile(fd);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ReadOnlyFile::read_at(std::uint64_t offset, std::uint64_t length) const {
  std::string out;
  out.resize(static_cast<std::size_t>(length));
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::pread(fd_, out.data() + filled, out.size() - filled,
                          static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return out;
}

}  // namespace plimo
