/*
 * Stores the mark on the file at a path, without the array's terminating zero.
 */
#include "platform/linux/zone_mark.hpp"

#include <sys/xattr.h>

namespace plimo::linux_backend {

void write_zone_mark(const std::string& path) {
  ::setxattr(path.c_str(), kZoneAttribute, platform::kZoneMark, sizeof(platform::kZoneMark) - 1, 0);
}

}  // namespace plimo::linux_backend
