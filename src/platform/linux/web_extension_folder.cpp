/*
 * Tries the candidate folders in order and stops at the first that holds the module as a regular
 * file.
 */
#include "platform/linux/web_extension_folder.hpp"

#include <system_error>

namespace plimo::linux_backend {

WebExtensionFolder find_web_extension_folder(const WebExtensionPlaces& places) {
  WebExtensionFolder found;
  const std::filesystem::path candidates[] = {
      places.program_folder / "web-extensions",
      places.program_folder / places.installed_relative,
      std::filesystem::path(places.installed_absolute),
  };
  for (const auto& candidate : candidates) {
    // Works on the text alone: /a/bin/../lib becomes /a/lib without reading the disk or following
    // links.
    const std::filesystem::path folder = candidate.lexically_normal();
    found.looked_in.push_back(folder.string());
    std::error_code error;
    // With `error` passed, a folder that cannot be read counts as a miss instead of throwing.
    if (std::filesystem::is_regular_file(folder / places.module_file, error)) {
      found.folder = folder.string();
      return found;
    }
  }
  return found;
}

}  // namespace plimo::linux_backend
