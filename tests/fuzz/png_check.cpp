// The PNG check of clipboard images. Odd first byte: a PNG is made from the input (header values,
// then raw scanlines, compressed and wrapped with correct lengths and checksums), so that the
// decoder's deeper paths are reached; even: the rest of the input is the file as it is.
//   - the decoder never holds more than its memory limit;
//   - an accepted image keeps to the pixel and image-size limits its header gives;
//   - an accepted image cut where its image data no longer inflates to every scanline is refused;
//   - an accepted image round-trips through the Base64 the bridge carries;
//   - a complete, well-formed image within the limits is accepted.
#include <zlib.h>

#include <string>

#include "base/base64.hpp"
#include "files/png_check.hpp"
#include "fuzz_check.hpp"
#include "support/png_maker.hpp"

namespace plimo::fuzz {
namespace {

using plimo::testing::png_chunk;

struct Format {
  std::uint8_t color_type;
  std::uint8_t bit_depth;
  std::uint64_t channels;
};
// Every combination the format allows.
const Format kFormats[] = {{0, 1, 1}, {0, 2, 1}, {0, 4, 1}, {0, 8, 1}, {0, 16, 1}, {2, 8, 3}, {2, 16, 3},
                           {3, 1, 1}, {3, 2, 1}, {3, 4, 1}, {3, 8, 1}, {4, 8, 2}, {4, 16, 2}, {6, 8, 4},
                           {6, 16, 4}};

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t row_bytes(std::uint64_t width, const Format& f) { return (width * f.channels * f.bit_depth + 7) / 8; }

// Scanlines of an interlaced image come in seven passes of smaller images.
std::uint64_t raw_size(std::uint64_t width, std::uint64_t height, const Format& f, bool interlaced) {
  if (!interlaced) return height * (1 + row_bytes(width, f));
  static const std::uint64_t start_x[] = {0, 4, 0, 2, 0, 1, 0}, step_x[] = {8, 8, 4, 4, 2, 2, 1};
  static const std::uint64_t start_y[] = {0, 0, 4, 0, 2, 0, 1}, step_y[] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (int p = 0; p < 7; ++p) {
    const std::uint64_t w = width > start_x[p] ? (width - start_x[p] + step_x[p] - 1) / step_x[p] : 0;
    const std::uint64_t h = height > start_y[p] ? (height - start_y[p] + step_y[p] - 1) / step_y[p] : 0;
    if (w > 0 && h > 0) total += h * (1 + row_bytes(w, f));
  }
  return total;
}

struct Made {
  std::string file;
  bool complete;  // every scanline present with a known filter: a sound image
};

Made make_png(std::string_view input) {
  if (input.size() < 6) return {"", false};
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(input[at]) << 8 | static_cast<unsigned char>(input[at + 1]));
  };
  // Small sides are the common case; a large one now and then tries the limits.
  const std::uint32_t width = u16(0) % 64 == 0 ? u16(0) * 64u + 1 : u16(0) % 64 + 1;
  const std::uint32_t height = u16(2) % 64 == 0 ? u16(2) * 64u + 1 : u16(2) % 64 + 1;
  const Format& f = kFormats[static_cast<unsigned char>(input[4]) % std::size(kFormats)];
  const bool interlaced = input[5] & 1;
  std::string rows(input.substr(6));
  const std::uint64_t needed = raw_size(width, height, f, interlaced);
  const bool complete = needed <= (std::uint64_t{1} << 18);
  if (complete) rows.resize(needed, '\0');
  // Filter bytes are the first of each scanline; with complete rows the passes are not tracked,
  // so every byte is kept as it is but made a known filter where a scanline might start.
  if (complete && !interlaced)
    for (std::uint64_t at = 0; at < needed; at += 1 + row_bytes(width, f)) rows[at] = static_cast<char>(static_cast<unsigned char>(rows[at]) % 5);
  std::string file(plimo::testing::kPngSignature);
  file += png_chunk("IHDR", plimo::testing::ihdr_data(width, height, f.bit_depth, f.color_type, interlaced));
  if (f.color_type == 3) {
    // An entry for every index the bit depth can write, and no more: the format allows no more.
    std::string palette;
    for (int i = 0; i < 1 << f.bit_depth; ++i) palette += std::string(3, static_cast<char>(i));
    file += png_chunk("PLTE", palette);
  }
  file += png_chunk("IDAT", plimo::testing::zlib_compress(rows, 1));
  file += png_chunk("IEND", "");
  return {file, complete && !interlaced};
}

// How many bytes of scanlines the image data present in `file` inflates to, at most `limit`: the
// reference for an image cut short. A chunk cut in the middle counts with what is left of it.
std::uint64_t inflatable(std::string_view file, std::uint64_t limit) {
  std::string data;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::size_t length = be32(file, at);
    if (file.substr(at + 4, 4) == "IDAT") data += file.substr(at + 8, length);
    if (length > file.size() - at - 8) break;
    at += 12 + length;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = reinterpret_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out(64 * 1024, '\0');
  std::uint64_t produced = 0;
  int status = Z_OK;
  while (status == Z_OK && produced < limit) {
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    status = inflate(&stream, Z_NO_FLUSH);
    produced += out.size() - stream.avail_out;
    if (stream.avail_out == out.size()) break;  // no progress: the data ran out
  }
  inflateEnd(&stream);
  return produced;
}

}  // namespace
}  // namespace plimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  using namespace plimo::files;
  if (size < 2) return 0;
  const bool made = data[0] & 1;
  const std::uint8_t cut_choice = data[1];
  const std::string_view rest = text_of(data + 2, size - 2);
  const Made image = made ? make_png(rest) : Made{std::string(rest), false};
  if (image.file.empty()) return 0;

  const PngCheck check = check_png(image.file);
  FUZZ_REQUIRE(check.decoder_peak_bytes <= kMaxPngDecoderMemory);
  if (image.complete) {
    const std::uint64_t width = be32(image.file, 16), height = be32(image.file, 20);
    const bool within = width * height <= kMaxPngPixels && image.file.size() <= kMaxPngBytes;
    if (within) FUZZ_REQUIRE(check.sound());
  }
  if (!check.sound()) return 0;

  const std::uint64_t width = be32(image.file, 16), height = be32(image.file, 20);
  FUZZ_REQUIRE(width > 0 && height > 0 && width * height <= kMaxPngPixels);
  FUZZ_REQUIRE(image.file.size() <= kMaxPngBytes);

  const auto carried = png_from_base64(plimo::base64_encode(image.file));
  FUZZ_REQUIRE(carried && *carried == image.file);

  // Cut anywhere: whatever no longer inflates to every scanline must be refused.
  const Format* format = nullptr;
  for (const auto& f : kFormats)
    if (f.color_type == static_cast<unsigned char>(image.file[25]) && f.bit_depth == static_cast<unsigned char>(image.file[24]))
      format = &f;
  FUZZ_REQUIRE(format != nullptr);
  FUZZ_REQUIRE(height * row_bytes(width, *format) <= kMaxPngDecodedImageBytes);
  const std::uint64_t needed = raw_size(width, height, *format, image.file[28] != 0);
  const std::string_view cut = std::string_view(image.file).substr(0, cut_choice * image.file.size() / 256);
  if (inflatable(cut, needed) < needed) FUZZ_REQUIRE(!check_png(cut).sound());
  return 0;
}
