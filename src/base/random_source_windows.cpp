#include "base/random_source.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace plimo {

void fill_random(unsigned char* bytes, std::size_t size) {
  // The count is a ULONG: large requests go in slices.
  while (size > 0) {
    const auto slice = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, slice, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      throw std::runtime_error("no random bytes from the system");
    bytes += slice;
    size -= slice;
  }
}

}  // namespace plimo
