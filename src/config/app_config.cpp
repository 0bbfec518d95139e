/*
 * Gives access to the data built into the program. The start page is stored Brotli-compressed and
 * unpacked anew on each request, while the icons are handed out as they are embedded. Permissions
 * come from a fixed table that is searched by name.
 */
#include "config/app_config.hpp"

#include <brotli/decode.h>

#include "config/embedded.hpp"

namespace plimo::config {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass offers an empty buffer and appends only what was written to it. The decoder advances
  // next_in and available_in itself, so the next pass resumes where this one stopped.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[16384];
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Input that ends early leaves the loop as "needs more input", so a truncated asset yields
  // nothing rather than its first part.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> packaged_asset(std::string_view path) {
  if (path != kStartPagePath) return std::nullopt;
  return brotli_decompress(embedded::view(embedded::start_page_br, embedded::start_page_br_size));
}

const unsigned char* window_icon_rgba() { return embedded::window_icon_rgba; }

std::string_view toast_icon_png() {
  return embedded::view(embedded::toast_icon_png, embedded::toast_icon_png_size);
}

const std::vector<Permission>& permission_catalogue() {
  // Built on first use and kept until the program ends, so pointers from find_permission stay
  // valid.
  static const std::vector<Permission> catalogue = {
      {"allow-shell-call", "shell_call", true},
      {"deny-shell-call", "shell_call", false},
  };
  return catalogue;
}

const Permission* find_permission(std::string_view name) {
  for (const auto& permission : permission_catalogue())
    if (permission.name == name) return &permission;
  return nullptr;
}

}  // namespace plimo::config
