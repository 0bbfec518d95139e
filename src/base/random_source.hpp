// The operating system's cryptographic random source.
#pragma once

#include <cstddef>

namespace plimo {

// Fills `bytes` completely; throws std::runtime_error when the system gives none.
void fill_random(unsigned char* bytes, std::size_t size);

}  // namespace plimo
