// The system's own words for a Win32 error code, in UTF-8.
#pragma once

#include <string>

namespace plimo {

std::string windows_error_text(unsigned long code);

}  // namespace plimo
