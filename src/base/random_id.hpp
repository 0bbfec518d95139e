// Random names from the operating system's random source, for names nobody may guess or repeat
// (working directories, entry tokens).
#pragma once

#include <cstddef>
#include <string>

namespace plimo {

// 8-4-4-4-12 lower-case hexadecimal.
std::string uuid_v4();
// The same 32 digits without hyphens.
std::string uuid_v4_simple();
// `count` characters drawn evenly from the ASCII letters and digits.
std::string random_letters_digits(std::size_t count);

}  // namespace plimo
