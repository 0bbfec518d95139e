/*
 * Claims a new folder under a random name, restricts it to its owner, and deletes the whole tree
 * on destruction.
 */
#include "support/temp_dir.hpp"

#include <stdexcept>
#include <system_error>

#include "base/random_id.hpp"

namespace plimo::testing {

TempDir::TempDir(const std::string& tag, const std::filesystem::path& parent) {
  // Creating the folder is what claims the name, so two processes that draw the same one cannot
  // both get it. An error other than a taken name throws at once.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    auto candidate = parent / ("plimo-" + tag + "-" + random_alphanumeric(6));
    // False when the name is taken: another name is drawn.
    if (std::filesystem::create_directory(candidate)) path_ = std::move(candidate);
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder for " + tag);
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace plimo::testing
