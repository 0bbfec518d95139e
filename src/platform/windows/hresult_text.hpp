// A failed system call's HRESULT as the page and the diagnostic lines show it.
#pragma once

#include <string>

namespace plimo::windows_backend {

// The system's message, a space and the code in parentheses as "0x" and eight upper-case
// hexadecimal digits; the code alone when the system has no message for it.
std::string hresult_text(long result);

}  // namespace plimo::windows_backend
