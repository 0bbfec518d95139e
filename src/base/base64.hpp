// Base64 with the standard alphabet, padded, on one line: how the bridge carries raw bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimo {

std::string base64_encode(std::string_view bytes);

// The bytes of `text` when it is exactly what base64_encode would write for them: the standard
// alphabet only, a length that is a multiple of four, "=" only as the padding of the last group
// and no bits set below the last byte. Anything else (white space, line breaks, a data-URL
// prefix, the URL-safe alphabet, missing padding) gives nothing, so that one byte string has one
// accepted text.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace plimo
