/*
 * Reads RLIMIT_NOFILE and writes it back with only the soft value changed, which needs no
 * privilege.
 */
#include "platform/linux/descriptor_limit.hpp"

#include <sys/resource.h>

namespace plimo::linux_backend {

bool raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace plimo::linux_backend
