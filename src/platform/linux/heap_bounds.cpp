#include "platform/linux/heap_bounds.hpp"

#include <malloc.h>

namespace plimo::linux_backend {

void bound_heap_retention() {
  // Setting the threshold fixes it: glibc no longer moves it up after a large block is freed.
  // 1 MiB keeps everyday blocks in the heaps, where they are cheap to reuse.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // The user-interface thread, the call pool and the blocking pool share this many besides the
  // main heap; allocation there is not what the shell's time goes to.
  mallopt(M_ARENA_MAX, 4);
}

}  // namespace plimo::linux_backend
