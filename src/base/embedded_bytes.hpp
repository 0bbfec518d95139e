// Files carried inside the program: cmake/embed.cmake turns each into a byte array and its size,
// declared by the folder that owns the file; this is how any of them is read.
#pragma once

#include <cstddef>
#include <string_view>

namespace plimo::embedded {

inline std::string_view view(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace plimo::embedded
