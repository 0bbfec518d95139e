#pragma once

#include <string>
#include <string_view>

namespace plimo::cache {

// The media type before any ";" with white space stripped, when it holds a "/", is at most 128
// bytes and uses only A-Z a-z 0-9 + - . / _; otherwise "application/octet-stream".
std::string clean_media_type(std::string_view raw);

}  // namespace plimo::cache
