// Base64 with the standard alphabet, padded, on one line: how the bridge carries raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace plimo {

std::string base64_encode(std::string_view bytes);

}  // namespace plimo
