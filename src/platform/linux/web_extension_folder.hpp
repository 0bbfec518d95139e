// Where the program's web-process extension lies: beside the program in a build folder, or in the
// package's private library folder, found from the program's own location so that an installed
// tree may move, with the folder the build installs to as the last resort.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plimo::linux_backend {

struct WebExtensionPlaces {
  // The folder holding the running program.
  std::filesystem::path program_folder;
  // The private folder relative to the program's folder in an installed tree.
  std::string installed_relative;
  // The same folder where the build installs it.
  std::string installed_absolute;
  // The module's file name.
  std::string module_file;
};

struct WebExtensionFolder {
  std::optional<std::string> folder;
  // Every folder looked in, in order, for the message when none holds the module.
  std::vector<std::string> looked_in;
};

// The first folder that holds the module: <program folder>/web-extensions, then the installed
// folder relative to the program, then the absolute one.
WebExtensionFolder find_web_extension_folder(const WebExtensionPlaces& places);

}  // namespace plimo::linux_backend
