/*
 * Sets or clears the inode's immutable flag through ioctl; release_ is filled only when setting it
 * worked.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/unreplaceable_file.hpp"

namespace plimo::testing {
namespace {

bool set_immutable(const std::filesystem::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only this bit changes; the file's other flags are written back as they were read.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

UnreplaceableFile::UnreplaceableFile(const std::filesystem::path& path) {
  // The path is captured by value, because the destructor runs this later.
  if (set_immutable(path, true)) release_ = [path] { set_immutable(path, false); };
}

}  // namespace plimo::testing
