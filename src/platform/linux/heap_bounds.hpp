// How much of the memory the program once used glibc's allocator keeps after its use.
#pragma once

namespace plimo::linux_backend {

// Large blocks (a message with an image, its Base64, the image itself) go straight to the system
// and back when freed, and threads share a few heaps. Left alone, glibc raises its threshold for
// that to the largest block freed so far, so each call-pool thread's heap kept the peak of the
// largest message it read (some 40 MiB each, hundreds of MiB in all). Call before any thread
// starts.
void bound_heap_retention();

}  // namespace plimo::linux_backend
