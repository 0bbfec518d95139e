// The strict Base64 decoder: every byte string round-trips through the encoder, and a text is
// accepted only when it is exactly what the encoder writes for the bytes it decodes to, so one
// byte string has one accepted text. The input is tried both as text to decode and as bytes to
// encode.
#include <string>

#include "base/base64.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  const std::string_view input = text_of(data, size);

  const std::string encoded = plimo::base64_encode(input);
  FUZZ_REQUIRE(encoded.size() == (size + 2) / 3 * 4);
  const auto back = plimo::base64_decode_strict(encoded);
  FUZZ_REQUIRE(back && *back == input);

  if (const auto decoded = plimo::base64_decode_strict(input)) {
    FUZZ_REQUIRE(plimo::base64_encode(*decoded) == input);
    FUZZ_REQUIRE(decoded->size() == size / 4 * 3 - (input.ends_with("==") ? 2 : input.ends_with("=") ? 1 : 0));
  }
  return 0;
}
