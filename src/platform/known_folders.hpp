// Per-user folders.
#pragma once

#include <optional>
#include <string>

namespace plimo::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The user's local application-data folder, or nothing when it cannot be resolved.
  virtual std::optional<std::string> local_app_data() = 0;
  // The user's Downloads folder, created when missing (as a browser does for a fresh account);
  // nothing when the system names none or it cannot be made.
  virtual std::optional<std::string> downloads() = 0;
};

}  // namespace plimo::platform
