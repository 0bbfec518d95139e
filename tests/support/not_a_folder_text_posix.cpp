/*
 * Takes the text for ENOTDIR from the generic error category.
 */
#include <cerrno>
#include <system_error>

#include "support/not_a_folder_text.hpp"

namespace plimo::testing {

std::string not_a_folder_text() { return std::generic_category().message(ENOTDIR); }

}  // namespace plimo::testing
