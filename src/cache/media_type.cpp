/*
 * Reduces a raw media type to its bare type/subtype text, or to a generic binary type when the
 * rest is unusable.
 */
#include "cache/media_type.hpp"

namespace plimo::cache {

std::string clean_media_type(std::string_view raw) {
  static constexpr std::string_view kFallback = "application/octet-stream";
  std::string_view text = raw.substr(0, raw.find(';'));
  constexpr std::string_view space = " \t\r\n\f\v";
  auto begin = text.find_first_not_of(space);
  // Covers empty and blank input, so the trimming below has a character to find.
  if (begin == std::string_view::npos) return std::string(kFallback);
  // " text/html ; charset=utf-8" is cut to " text/html " above and becomes "text/html" here.
  text = text.substr(begin, text.find_last_not_of(space) - begin + 1);
  if (text.find('/') == std::string_view::npos || text.size() > 128) return std::string(kFallback);
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '-' || c == '.' || c == '/' || c == '_';
    if (!ok) return std::string(kFallback);
  }
  return std::string(text);
}

}  // namespace plimo::cache
