// The program's self-check, for packagers and installers: the version and the settings built into
// this program, and proof that what it carries (home URL, start page, bridge scripts) is whole.
// Needs no display and starts no toolkit. Prints no secret: the build holds none.
#pragma once

#include <iosfwd>
#include <string_view>

namespace plimo {

// Set to "1", this environment variable makes the program run its self-check and exit.
inline constexpr const char* kSelfCheckVariable = "PLIMO_SELF_CHECK";

// 0 when everything checks out; 1 with the reason on `err` otherwise.
int run_self_check(std::ostream& out, std::ostream& err);

}  // namespace plimo
