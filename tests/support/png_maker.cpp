/*
 * Builds PNG images from a recipe: raw scanlines are generated, compressed with zlib and wrapped
 * in chunks behind the signature. The same recipe gives the same bytes on each call, which
 * make_png_of_size relies on when it measures an image and then pads it.
 */
#include "support/png_maker.hpp"

#include <zlib.h>

#include <span>
#include <utility>
#include <stdexcept>

namespace plimo::testing {
namespace {

// Big-endian, as PNG requires: 0x01020304 is written as 01 02 03 04.
void put_u32(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

// Truecolour has 3 samples, grey with alpha 2, truecolour with alpha 4; grey and palette images
// fall to the default of 1.
unsigned samples_per_pixel(std::uint8_t color_type) {
  switch (color_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// The raw scanlines of every pass, each led by filter type 0.
std::string raw_scanlines(const PngRecipe& recipe) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  // Start column, start row, column step and row step of the seven Adam7 passes, in the order they
  // must be stored.
  static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
  const auto passes = recipe.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole);

  const std::uint64_t bits_per_pixel = std::uint64_t{samples_per_pixel(recipe.color_type)} * recipe.bit_depth;
  // Rows of a pass and bytes per row after the filter byte; a pass without columns has no rows.
  auto pass_size = [&](const Pass& p) -> std::pair<std::uint64_t, std::uint64_t> {
    // Rounds up, and the comparison keeps the unsigned subtraction from wrapping. For the pass
    // with x0 4 and dx 8, width 5 gives (5 - 4 + 7) / 8 = 1 column and width 3 gives 0.
    const std::uint64_t w = recipe.width > p.x0 ? (recipe.width - p.x0 + p.dx - 1) / p.dx : 0;
    const std::uint64_t h = recipe.height > p.y0 ? (recipe.height - p.y0 + p.dy - 1) / p.dy : 0;
    // Pixels are packed and each row is padded to a whole byte: 10 pixels of 1 bit take (10 + 7) /
    // 8 = 2 bytes.
    return {w == 0 ? 0 : h, (w * bits_per_pixel + 7) / 8};
  };
  std::uint64_t total = 0;
  for (const Pass& p : passes) {
    const auto [rows, row_bytes] = pass_size(p);
    total += rows * (1 + row_bytes);
  }

  std::string raw(total, '\0');
  // The zeroed buffer is already a valid image, with filter type 0 on each row and all samples 0.
  if (recipe.noise <= 0) return raw;
  // A fixed xorshift sequence: the same image every run.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  // Noise 0.5 gives 128, so about half of the bytes are replaced; 1.0 gives 256, which replaces
  // them all.
  const auto threshold = static_cast<std::uint64_t>(recipe.noise * 256.0);
  std::size_t at = 0;
  for (const Pass& p : passes) {
    const auto [rows, row_bytes] = pass_size(p);
    for (std::uint64_t y = 0; y < rows; ++y) {
      ++at;  // filter type 0
      for (std::uint64_t i = 0; i < row_bytes; ++i, ++at) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        if ((state & 0xFF) < threshold) raw[at] = static_cast<char>(state >> 32);
      }
    }
  }
  return raw;
}

}  // namespace

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  // The 12 bytes are length, type and CRC, four each.
  out.reserve(12 + data.size());
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out += type;
  out += data;
  // The CRC covers type and data but not the length; `type` must be four characters long.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  put_u32(out, static_cast<std::uint32_t>(crc));
  return out;
}

std::string zlib_compress(std::string_view data, int level) {
  // uLong holds 32 bits on Windows; test images stay far below that.
  const auto length = static_cast<uLong>(data.size());
  // The worst-case size; compress2 replaces it with the real one, to which the string is then cut.
  uLongf size = compressBound(length);
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), length,
                level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

std::string ihdr_data(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t color_type,
                      bool interlaced) {
  std::string data;
  put_u32(data, width);
  put_u32(data, height);
  data += static_cast<char>(bit_depth);
  data += static_cast<char>(color_type);
  data += '\0';  // deflate
  data += '\0';  // adaptive filtering
  data += static_cast<char>(interlaced ? 1 : 0);
  return data;
}

std::string make_png(const PngRecipe& recipe) {
  std::string png(kPngSignature);
  png += png_chunk("IHDR", ihdr_data(recipe.width, recipe.height, recipe.bit_depth, recipe.color_type, recipe.interlaced));
  if (recipe.color_type == 3) {
    // As many grey entries as the bit depth can index.
    std::string palette;
    // Bit depth 2 gives four entries, from (0,0,0) to (3,3,3).
    for (int i = 0; i < (1 << recipe.bit_depth) && i < 256; ++i) palette.append(3, static_cast<char>(i));
    png += png_chunk("PLTE", palette);
  }
  for (const std::string& chunk : recipe.chunks_before_data) png += chunk;
  const std::string data = zlib_compress(raw_scanlines(recipe), recipe.compression_level);
  // Zero means one IDAT chunk. Otherwise 2500 bytes with a step of 1000 become chunks of 1000,
  // 1000 and 500.
  const std::size_t step = recipe.data_chunk_bytes == 0 ? data.size() : recipe.data_chunk_bytes;
  for (std::size_t at = 0; at < data.size(); at += step) png += png_chunk("IDAT", std::string_view(data).substr(at, step));
  png += png_chunk("IEND", "");
  return png;
}

std::string make_png_of_size(std::size_t size) {
  PngRecipe recipe{.width = 64, .height = 64};
  const std::size_t base = make_png(recipe).size();
  // The padding chunk itself costs 12 bytes. With a base of 100, size 150 needs 38 bytes of
  // padding data, 112 needs none, and anything smaller throws, even 100 itself.
  if (size < base + 12) throw std::invalid_argument("too small to pad");
  recipe.chunks_before_data.push_back(png_chunk("paDd", std::string(size - base - 12, 'x')));
  return make_png(recipe);
}

}  // namespace plimo::testing
