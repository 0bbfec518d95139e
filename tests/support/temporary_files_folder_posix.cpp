/*
 * Swaps TMPDIR for the object's lifetime, then restores the earlier value or unsets the variable
 * if there was none.
 */
#include <stdlib.h>

#include "support/temporary_files_folder.hpp"

namespace plimo::testing {

TemporaryFilesFolder::TemporaryFilesFolder(const std::filesystem::path& path) {
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (const char* old = getenv("TMPDIR")) previous_ = old;
  setenv("TMPDIR", path.c_str(), 1);
}

TemporaryFilesFolder::~TemporaryFilesFolder() {
  if (previous_)
    setenv("TMPDIR", previous_->c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace plimo::testing
