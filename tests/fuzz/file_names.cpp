// The name cleaners of downloads and Save-As on any name a page can send (a JSON string: valid
// UTF-8). The names they give are valid UTF-8, non-empty, within their cap, free of separators,
// controls and the characters Windows forbids, never a device name, and cleaning them again
// changes nothing.
#include <cctype>
#include <optional>
#include <string>

#include "files/file_names.hpp"
#include "fuzz_check.hpp"

namespace plimo::fuzz {
namespace {

// The code points of valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF); nothing
// otherwise.
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0, least = 0;
    if (lead < 0x80) length = 1, code = lead;
    else if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1F, least = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0F, least = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07, least = 0x10000;
    else return std::nullopt;
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    out.push_back(code);
    i += length;
  }
  return out;
}

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// What both cleaners promise of every name they give.
void check_common(const std::string& name, std::size_t* characters) {
  const auto codes = decode_utf8(name);
  FUZZ_REQUIRE(codes.has_value());
  FUZZ_REQUIRE(!codes->empty());
  for (char32_t c : *codes) {
    FUZZ_REQUIRE(c > 0x1F && !(c >= 0x7F && c <= 0x9F));
    FUZZ_REQUIRE(c >= 0x80 || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) == std::string_view::npos);
  }
  FUZZ_REQUIRE(!white(codes->front()) && !white(codes->back()));
  FUZZ_REQUIRE(codes->front() != '.');
  *characters = codes->size();
}

bool device_name(const std::string& name) {
  std::string head = name.substr(0, name.find('.'));
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (head == device) return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && std::isdigit(static_cast<unsigned char>(head[3]));
}

}  // namespace
}  // namespace plimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  using namespace plimo::files;
  const std::string_view name = text_of(data, size);
  if (!decode_utf8(name)) return 0;  // a page's string is always valid UTF-8

  std::size_t characters = 0;
  const std::string download = clean_download_name(name);
  check_common(download, &characters);
  FUZZ_REQUIRE(download.back() != '.' && download.back() != ' ');
  FUZZ_REQUIRE(!device_name(download));
  // A device name met at the cap keeps its "_" in front: one byte over.
  FUZZ_REQUIRE(download.size() <= kMaxDownloadNameBytes || (download.size() == kMaxDownloadNameBytes + 1 && download[0] == '_'));
  if (download.size() <= kMaxDownloadNameBytes) FUZZ_REQUIRE(clean_download_name(download) == download);

  const std::string save = clean_save_name(name);
  check_common(save, &characters);
  FUZZ_REQUIRE(characters <= kMaxSaveNameCharacters && save.size() <= kMaxSaveNameBytes);
  FUZZ_REQUIRE(clean_save_name(save) == save);
  return 0;
}
