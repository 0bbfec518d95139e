// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace plimo {

// The processors of the process's affinity (a program pinned to two cores gets 2, not the
// machine's count); at least 1.
std::size_t usable_cpus();

}  // namespace plimo
