// Random names from the operating system's random source, for names nobody may guess or repeat
// (working directories, entry tokens, temporary files).
#pragma once

#include <cstddef>
#include <string>

namespace plimo {

// 8-4-4-4-12 lower-case hexadecimal.
std::string uuid_v4();
// The same 32 digits without hyphens.
std::string uuid_v4_simple();
// `count` characters drawn evenly from A-Z, a-z and 0-9.
std::string random_alphanumeric(std::size_t count);

}  // namespace plimo
