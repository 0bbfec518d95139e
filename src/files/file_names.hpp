// File names proposed by the page, made safe for the Downloads folder and the Save-As dialog.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace plimo::files {

inline constexpr std::size_t kMaxDownloadNameBytes = 150;
inline constexpr std::size_t kMaxSaveNameCharacters = 160;
// The longest name Linux file systems take (and, as UTF-16 counts fewer units than UTF-8 bytes,
// within the 255 units of Windows).
inline constexpr std::size_t kMaxSaveNameBytes = 255;

// Controls and reserved characters to "_", white space and leading dots trimmed, trailing dots
// and white space removed (also where the cap cuts), capped at 150 bytes keeping a short
// extension, reserved device names prefixed with "_"; "download" when nothing is left. `name` is
// valid UTF-8. Cleaning a cleaned name of at most 150 bytes changes nothing.
std::string clean_download_name(std::string_view name);

// The first 160 characters, controls and reserved characters to "_", white space trimmed, leading
// dots (and the white space behind them) removed, capped at 255 bytes keeping a short extension
// (white space the cut leaves at the end removed); "download" when nothing is left. Trailing dots
// and device names stay: the dialog and the user decide. Cleaning a cleaned name changes nothing.
std::string clean_save_name(std::string_view name);

// The name a download takes in `folder` without replacing anything there: the name itself, else
// "stem (n).ext" (or "stem (n)") for n = 1..9999, each tried by creating an empty file that must
// not exist yet. The winning empty file stays as the placeholder.
struct ReservedName {
  std::filesystem::path path;  // empty on failure
  std::string error;           // the system's text, or "名字重复太多" when every name is taken
};
ReservedName reserve_unique_name(const std::filesystem::path& folder, const std::string& name);

}  // namespace plimo::files
