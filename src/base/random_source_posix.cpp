/*
 * Fills a buffer from getrandom(), which may deliver fewer bytes than asked, so it loops until the
 * buffer is full or an error throws.
 */
#include "base/random_source.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace plimo {

void fill_random(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("no random bytes from the system");
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace plimo
