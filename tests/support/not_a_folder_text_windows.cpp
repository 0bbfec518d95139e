/*
 * Takes the text for ERROR_PATH_NOT_FOUND from windows_error_text, not ENOTDIR's wording.
 */
#include <windows.h>

#include "base/windows_error.hpp"
#include "support/not_a_folder_text.hpp"

namespace plimo::testing {

std::string not_a_folder_text() { return windows_error_text(ERROR_PATH_NOT_FOUND); }

}  // namespace plimo::testing
