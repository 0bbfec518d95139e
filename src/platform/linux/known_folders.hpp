// Per-user folders by the XDG base-directory rules.
#pragma once

#include <optional>
#include <string>

#include "platform/known_folders.hpp"

namespace plimo::linux_backend {

// $XDG_DATA_HOME when it is set and absolute, else $HOME/.local/share; nothing when neither
// resolves. Read from the environment at each call.
std::optional<std::string> xdg_data_home();
// $XDG_CACHE_HOME when it is set and absolute, else $HOME/.cache; nothing when neither resolves.
std::optional<std::string> xdg_cache_home();

// XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), with
// $HOME expanded; else $HOME/Downloads; nothing without an absolute home. Read at each call.
std::optional<std::string> xdg_download_dir();
// xdg_download_dir(), made with its parents when missing; nothing when it names none or no
// folder can be had there (a file in the way, no permission). The one lookup for the shell's
// downloads and the web view's own.
std::optional<std::string> download_folder();

class LinuxKnownFolders : public platform::KnownFolders {
 public:
  std::optional<std::string> local_app_data() override { return xdg_data_home(); }
  std::optional<std::string> downloads() override { return download_folder(); }
};

}  // namespace plimo::linux_backend
