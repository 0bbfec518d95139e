#include "platform/linux/zone_mark.hpp"

#include <sys/xattr.h>

namespace plimo::linux_backend {

void write_zone_mark(const std::string& path) {
  static_assert(sizeof(kZoneMark) - 1 == 26);
  ::setxattr(path.c_str(), kZoneAttribute, kZoneMark, sizeof(kZoneMark) - 1, 0);
}

}  // namespace plimo::linux_backend
