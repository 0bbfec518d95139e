/*
 * Makes the link through the error_code overload, so a refusal or an existing `link` answers
 * false.
 */
#include <system_error>

#include "support/folder_link.hpp"

namespace plimo::testing {

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  return !error;
}

}  // namespace plimo::testing
