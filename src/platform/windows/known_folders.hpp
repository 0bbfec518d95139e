// Per-user folders as the shell names them (SHGetKnownFolderPath), in UTF-8.
#pragma once

#include <optional>
#include <string>

#include "platform/known_folders.hpp"

namespace plimo::windows_backend {

class WindowsKnownFolders : public platform::KnownFolders {
 public:
  // FOLDERID_LocalAppData.
  std::optional<std::string> local_app_data() override;
  // FOLDERID_Downloads, as the user may have moved it.
  std::optional<std::string> downloads() override;
};

}  // namespace plimo::windows_backend
