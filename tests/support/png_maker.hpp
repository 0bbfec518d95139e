// PNG files made to order for the tests and benchmarks: chunks with correct lengths and CRCs,
// any header values (sound or not), pixel rows from a generator, extra chunks before the image
// data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::testing {

inline constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// One chunk: length, type, data, CRC.
std::string png_chunk(std::string_view type, std::string_view data);
// zlib's compression of `data` at the given level.
std::string zlib_compress(std::string_view data, int level = 9);

struct PngRecipe {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t bit_depth = 8;
  std::uint8_t color_type = 0;  // grey
  bool interlaced = false;
  // Share of pixel bytes drawn from a fixed pseudo-random sequence, 0 to 1; the rest are zero.
  // Noise is what makes the image data large after compression.
  double noise = 0;
  // Whole chunks placed between the header (and palette) and the image data.
  std::vector<std::string> chunks_before_data;
  int compression_level = 1;
  // The compressed image data goes in chunks of at most this many bytes; 0: one chunk.
  std::size_t data_chunk_bytes = 0;
};

// A complete PNG file. Indexed images get a grey palette with an entry for every index.
std::string make_png(const PngRecipe& recipe);

// A small sound PNG grown to exactly `size` bytes by an ancillary chunk that the decoder walks
// over on its way to the image data.
std::string make_png_of_size(std::size_t size);

// A 13-byte IHDR body with these values.
std::string ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth = 8,
                      std::uint8_t color_type = 0, bool interlaced = false);

}  // namespace plimo::testing
