#include "base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace plimo {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock writes one unbroken line (the streaming EVP_Encode* API would wrap it every
  // 64 characters) and takes an int length, so very large inputs go in slices of whole triplets.
  constexpr std::size_t kSlice = std::size_t{3} << 28;
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4 + 1);  // the encoder also writes a terminating NUL
  std::size_t written = 0;
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kSlice);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(take)));
    bytes.remove_prefix(take);
  }
  out.resize(written);
  return out;
}

}  // namespace plimo
