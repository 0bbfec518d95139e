#include "files/file_names.hpp"

#include <algorithm>
#include <vector>

#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"

namespace plimo::files {
namespace {

constexpr std::string_view kFallbackName = "download";
constexpr std::string_view kReservedCharacters = "\"*/:<>?\\|";
constexpr int kMaxNumberedName = 9999;

// The page's strings arrive as valid UTF-8; a stray byte would count as a character of its own.
std::vector<Utf8Character> characters_of(std::string_view text) {
  std::vector<Utf8Character> out;
  for_each_character(text, [&](const Utf8Character& c) { out.push_back(c); });
  return out;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of `text` without the white space (and, with `dots`, the dots) that end it.
std::size_t end_without(std::string_view text, bool dots) {
  auto chars = characters_of(text);
  std::size_t last = chars.size();
  while (last > 0 && (is_white_space(chars[last - 1].code) || (dots && chars[last - 1].code == '.'))) --last;
  return last == 0 ? 0 : chars[last - 1].offset + chars[last - 1].length;
}

// Controls and the characters Windows forbids in names become "_"; then white space is trimmed
// from both ends and leading dots go, together with any white space they uncover (".  name"
// would otherwise begin with spaces, and cleaning it again would change it). Shared by both
// cleanings.
std::string replace_and_trim(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (const Utf8Character& c : characters_of(text)) {
    bool reserved = c.code < 0x80 && kReservedCharacters.find(static_cast<char>(c.code)) != std::string_view::npos;
    if (is_control_character(c.code) || reserved)
      replaced += '_';
    else
      replaced.append(text.substr(c.offset, c.length));
  }
  std::size_t first = 0;
  for (const Utf8Character& c : characters_of(replaced)) {
    if (!is_white_space(c.code) && c.code != '.') break;
    first = c.offset + c.length;
  }
  replaced.erase(0, first);
  replaced.resize(end_without(replaced, false));
  return replaced;
}

// At most `limit` bytes, keeping an extension of up to 16 bytes whole. Without one, a cut may
// end on white space (and, with `dots`, dots) that a cleaned name does not end with: they go too.
std::string cap_keeping_extension(const std::string& name, std::size_t limit, bool dots) {
  constexpr std::size_t kMaxExtensionBytes = 16;
  if (name.size() <= limit) return name;
  std::string_view rest = name;
  std::string_view extension;
  if (auto dot = name.rfind('.'); dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes) {
    extension = std::string_view(name).substr(dot);
    rest = std::string_view(name).substr(0, dot);
  }
  std::string capped(utf8_prefix(rest, limit - extension.size()));
  if (extension.empty()) capped.resize(end_without(capped, dots));
  capped += extension;
  return capped;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 name devices on Windows, whatever follows the first dot.
bool is_device_name(std::string_view name) {
  std::string head(name.substr(0, name.find('.')));
  for (char& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '0' && head[3] <= '9';
}

}  // namespace

std::string clean_download_name(std::string_view name) {
  std::string cleaned = replace_and_trim(name);
  // Trailing dots and spaces go, and with them the white space they uncover.
  cleaned.resize(end_without(cleaned, true));
  cleaned = cap_keeping_extension(cleaned, kMaxDownloadNameBytes, true);
  if (is_device_name(cleaned)) cleaned.insert(0, "_");
  if (cleaned.empty()) return std::string(kFallbackName);
  return cleaned;
}

std::string clean_save_name(std::string_view name) {
  name = first_characters(name, kMaxSaveNameCharacters);
  // The dialog would show a longer name but no file system could take it: the user would accept
  // the proposal only to see the save fail.
  std::string cleaned = cap_keeping_extension(replace_and_trim(name), kMaxSaveNameBytes, false);
  if (cleaned.empty()) return std::string(kFallbackName);
  return cleaned;
}

ReservedName reserve_unique_name(const std::filesystem::path& folder, const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int n = 0; n <= kMaxNumberedName; ++n) {
    std::filesystem::path candidate = folder / path_from_utf8(n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
    std::error_code error = create_empty_new(candidate);
    if (!error) return {std::move(candidate), {}};
    if (error != std::errc::file_exists) return {{}, error.message()};
  }
  return {{}, "名字重复太多"};
}

}  // namespace plimo::files
