// Whether bytes sent by the page are a sound, reasonably sized PNG image. The image is decoded
// completely, one row at a time, by a decoder whose memory is capped; the pixels are thrown
// away, only the verdict counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimo::files {

inline constexpr std::size_t kMaxPngBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMinPngBytes = 33;  // signature + the whole IHDR chunk
// The Base64 length of the largest accepted file.
inline constexpr std::size_t kMaxPngBase64Characters = (kMaxPngBytes + 2) / 3 * 4;
inline constexpr std::uint64_t kMaxPngPixels = 16'000'000;
inline constexpr std::size_t kMaxPngDecoderMemory = std::size_t{64} << 20;
inline constexpr std::size_t kMaxPngDecodedImageBytes = std::size_t{64} << 20;

// The first rule a refused file broke.
enum class PngProblem {
  None,
  FileSize,        // fewer than 33 or more than 16 MiB bytes
  Signature,       // not the PNG signature, or no IHDR chunk first
  Dimensions,      // width or height zero, or more than 16,000,000 pixels
  ImageBuffer,     // the decoded image would not fit 64 MiB in its own format
  DecoderMemory,   // the decoder needed more than its 64 MiB
  Undecodable,     // the decoder found the file broken or cut short
};

struct PngCheck {
  PngProblem problem = PngProblem::None;
  // The most memory the decoder held at once.
  std::size_t decoder_peak_bytes = 0;

  bool sound() const { return problem == PngProblem::None; }
};

PngCheck check_png(std::string_view bytes);

// The PNG file carried by a bridge argument: canonical Base64 of at most
// kMaxPngBase64Characters characters whose bytes pass check_png. Nothing otherwise.
std::optional<std::string> png_from_base64(std::string_view text);

}  // namespace plimo::files
