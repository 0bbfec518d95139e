// The system's own words for a Win32 error code, in UTF-8.
#pragma once

#include <string>
#include <system_error>

namespace plimo {

std::string windows_error_text(unsigned long code);
// The category of Win32 error codes, whose message() is windows_error_text: the C++ runtime's
// own system category has no text for most of them.
const std::error_category& windows_category();

}  // namespace plimo
