/*
 * Feeds generated PNG files to check_png and png_from_base64 and compares the outcome with an
 * expected one. Accepted files are built by make_png from a recipe; refused ones are built with
 * bad values, altered, cut short, or put together from single chunks. The table tests name the
 * problem each row must end in, so they also fix which rule answers first when a file breaks
 * several. The last two tests are about memory: one compares the decoder's own count with the
 * growth of the process, the other runs checks side by side.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "files/png_check.hpp"
#include "support/png_maker.hpp"

namespace plimo::files {
namespace {

using testing::make_png;
using testing::png_chunk;
using testing::PngRecipe;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Takes the bytes by value, so the caller's string stays intact and can serve many rows. The
// position must lie inside the string, since operator[] does not check it.
std::string with_byte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// A zTXt chunk whose text inflates to `text_bytes`.
std::string ztxt_chunk(std::size_t text_bytes) {
  // The explicit length 9 covers the keyword's 7 letters, its terminating zero and the zero for
  // the compression method. Without it the string would end at the first zero.
  return png_chunk("zTXt", std::string("Comment\0\0", 9) + testing::zlib_compress(std::string(text_bytes, 'a')));
}

// Comparing names instead of enum values makes a failed expectation print a readable word. The
// switch has no default, so a compiler can warn when a new problem lacks a case.
std::string name_of(PngProblem problem) {
  switch (problem) {
    case PngProblem::None: return "None";
    case PngProblem::FileSize: return "FileSize";
    case PngProblem::Signature: return "Signature";
    case PngProblem::Dimensions: return "Dimensions";
    case PngProblem::ImageBuffer: return "ImageBuffer";
    case PngProblem::DecoderMemory: return "DecoderMemory";
    case PngProblem::Undecodable: return "Undecodable";
  }
  return "?";
}

TEST(PngCheck, AcceptsSoundImagesOfEveryLayout) {
  // The rows reach 16,000,000 pixels in square, wide and tall shapes, as the limit is on the
  // product. Others leave unused bits at the end of a row: 37 pixels of 2 bits are 74 bits, so 10
  // bytes with 6 bits spare.
  struct Case {
    std::string_view what;
    PngRecipe recipe;
  } cases[] = {
      {"1x1 grey", {.width = 1, .height = 1}},
      {"4000x4000 grey: exactly the most pixels", {.width = 4000, .height = 4000}},
      {"16,000,000x1 grey", {.width = 16'000'000, .height = 1}},
      {"1x16,000,000 palette", {.width = 1, .height = 16'000'000, .color_type = 3}},
      {"4000x4000 RGBA: 64,000,000 bytes decoded", {.width = 4000, .height = 4000, .color_type = 6}},
      {"2-bit grey, odd width, noisy", {.width = 37, .height = 5, .bit_depth = 2, .noise = 1}},
      {"16-bit grey and alpha", {.width = 20, .height = 20, .bit_depth = 16, .color_type = 4, .noise = 0.5}},
      {"interlaced RGB", {.width = 100, .height = 77, .color_type = 2, .interlaced = true, .noise = 1}},
      {"interlaced 1-bit grey", {.width = 33, .height = 17, .bit_depth = 1, .interlaced = true, .noise = 1}},
      {"interlaced 4-bit palette", {.width = 9, .height = 9, .bit_depth = 4, .color_type = 3, .interlaced = true}},
      {"interlaced 1x1: six empty passes", {.width = 1, .height = 1, .interlaced = true}},
      {"interlaced 16-bit RGBA", {.width = 31, .height = 29, .bit_depth = 16, .color_type = 6, .interlaced = true, .noise = 1}},
  };
  for (const auto& c : cases) {
    const PngCheck check = check_png(make_png(c.recipe));
    EXPECT_EQ(name_of(check.problem), "None") << c.what;
    EXPECT_LE(check.decoder_peak_bytes, kMaxPngDecoderMemory) << c.what;
  }
}

TEST(PngCheck, RefusesEachBrokenRule) {
  const std::string sound = make_png({.width = 300, .height = 200, .color_type = 2, .noise = 1});
  // Several rows below are this file with one change. It has to pass first, or their refusals
  // would prove nothing about the change.
  ASSERT_TRUE(check_png(sound).sound());
  // The signature's 8 bytes and the 25 of the IHDR chunk make 33. Cut to 32 the file fails on
  // size; whole, it gets as far as the decoder.
  const std::string header_only = std::string(testing::kPngSignature) + png_chunk("IHDR", testing::ihdr_data(8, 8));
  // Image data that ends one row early.
  const std::string short_data = std::string(testing::kPngSignature) + png_chunk("IHDR", testing::ihdr_data(8, 8)) +
                                 png_chunk("IDAT", testing::zlib_compress(std::string(7 * 9, '\0'))) +
                                 png_chunk("IEND", "");
  // The CRC of the first of two image data chunks: the decoder checks it on its way to the second.
  std::string bad_data_crc = make_png({.width = 300, .height = 200, .noise = 1, .data_chunk_bytes = 1000});
  // 33 bytes of signature and header, 8 for the length and type of the first data chunk, then its
  // 1000 data bytes: the CRC starts at offset 1041.
  const std::size_t first_crc = 33 + 8 + 1000;
  bad_data_crc[first_crc] = static_cast<char>(bad_data_crc[first_crc] ^ 1);

  // Offset 29 in the header CRC row is 8 + 8 + 13, the first byte after the IHDR data. The largest
  // header values would multiply to 1 in 32-bit arithmetic, so that row catches a pixel count that
  // wraps around.
  struct Case {
    std::string_view what;
    std::string bytes;
    PngProblem problem;
  } cases[] = {
      {"nothing", "", PngProblem::FileSize},
      {"32 bytes", header_only.substr(0, 32), PngProblem::FileSize},
      {"JPEG file", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) + std::string(200, '\x11') + "\xff\xd9",
       PngProblem::Signature},
      {"signature off by one bit", with_byte(sound, 1, 'Q'), PngProblem::Signature},
      {"signature's line ending changed", with_byte(sound, 4, '\n'), PngProblem::Signature},
      {"another chunk first", std::string(testing::kPngSignature) + png_chunk("tEXt", std::string("Title\0x", 7)) + sound.substr(8),
       PngProblem::Signature},
      {"width 0", make_png({.width = 0, .height = 10}), PngProblem::Dimensions},
      {"height 0", make_png({.width = 10, .height = 0}), PngProblem::Dimensions},
      {"4001x4000", make_png({.width = 4001, .height = 4000}), PngProblem::Dimensions},
      {"16,000,001x1", make_png({.width = 16'000'001, .height = 1}), PngProblem::Dimensions},
      {"largest header values", std::string(testing::kPngSignature) + png_chunk("IHDR", testing::ihdr_data(0xFFFFFFFF, 0xFFFFFFFF)),
       PngProblem::Dimensions},
      {"4000x4000 16-bit RGBA: 128,000,000 bytes decoded", make_png({.width = 4000, .height = 4000, .bit_depth = 16, .color_type = 6}),
       PngProblem::ImageBuffer},
      {"header and nothing more", header_only, PngProblem::Undecodable},
      {"cut in the image data", sound.substr(0, sound.size() / 2), PngProblem::Undecodable},
      {"cut one byte into the image data", sound.substr(0, 33 + 9), PngProblem::Undecodable},
      {"image data one row short", short_data, PngProblem::Undecodable},
      {"image data chunk CRC wrong", bad_data_crc, PngProblem::Undecodable},
      {"header CRC wrong", with_byte(sound, 29, static_cast<char>(sound[29] ^ 1)), PngProblem::Undecodable},
      {"bit depth 3", make_png({.width = 4, .height = 4, .bit_depth = 3}), PngProblem::Undecodable},
      {"palette image without palette",
       std::string(testing::kPngSignature) + png_chunk("IHDR", testing::ihdr_data(4, 4, 8, 3)) +
           png_chunk("IDAT", testing::zlib_compress(std::string(4 * 5, '\0'))) + png_chunk("IEND", ""),
       PngProblem::Undecodable},
  };
  for (const auto& c : cases) EXPECT_EQ(name_of(check_png(c.bytes).problem), name_of(c.problem)) << c.what;
}

TEST(PngCheck, FileSizeLimitIsInclusive) {
  const std::string largest = testing::make_png_of_size(kMaxPngBytes);
  ASSERT_EQ(largest.size(), 16'777'216u);
  EXPECT_TRUE(check_png(largest).sound());
  const std::string text = base64_encode(largest);
  // 16,777,216 is 3 * 5,592,405 + 1, so the last byte needs a group of its own: 5,592,406 groups
  // of 4 characters.
  EXPECT_EQ(text.size(), 22'369'624u);
  EXPECT_EQ(png_from_base64(text), largest);

  const std::string one_more = testing::make_png_of_size(kMaxPngBytes + 1);
  EXPECT_EQ(name_of(check_png(one_more).problem), "FileSize");
  // One more byte still fits the last group, so this text is exactly as long as the accepted one.
  // Its length cannot give it away; only the decoded size can.
  EXPECT_FALSE(png_from_base64(base64_encode(one_more)));
}

TEST(PngFromBase64, RefusesTextsThatAreNotCanonicalBase64) {
  const std::string png = make_png({.width = 5, .height = 3, .color_type = 2, .noise = 1});
  const std::string text = base64_encode(png);
  ASSERT_EQ(png_from_base64(text), png);
  std::string unpadded = text;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // Without padding the unpadded row would equal the valid text, and the row that searches for '='
  // would find none.
  ASSERT_NE(unpadded, text) << "the file's length must leave padding for this table";
  std::string url_safe = text;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_NE(url_safe, text) << "the file must encode with + or / for this table";

  // In canonical text the last character before the padding has its unused low bits at zero, so
  // adding 1 sets only such a bit and stays in the alphabet: 'Q' becomes 'R', 'w' becomes 'x'.
  const std::string cases[] = {
      "data:image/png;base64," + text,
      text.substr(0, 76) + "\r\n" + text.substr(76),
      text + "\n",
      unpadded,
      url_safe,
      // Non-zero bits under the padding: the same bytes, a second spelling.
      text.substr(0, text.find('=') - 1) + static_cast<char>(text[text.find('=') - 1] + 1) + text.substr(text.find('=')),
      std::string(kMaxPngBase64Characters + 4, 'A'),
  };
  // Only the first 80 characters are shown, because the last row is longer than
  // kMaxPngBase64Characters.
  for (const auto& c : cases) EXPECT_FALSE(png_from_base64(c)) << c.substr(0, 80);
}

// ThreadSanitizer keeps a shadow several times the size of every heap page touched, and it counts
// as resident: there the decoder's own peak is the only measure of its memory.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResidentMeasuresTheHeap = false;
#elif defined(__has_feature)
constexpr bool kResidentMeasuresTheHeap = !__has_feature(thread_sanitizer);
#else
constexpr bool kResidentMeasuresTheHeap = true;
#endif

// The peak resident memory of this process while `work` runs, above what it held before.
std::size_t resident_growth(const std::function<void()>& work) {
  // Returns bytes: stoull skips the blanks after the field name and stops before the unit, so
  // "VmRSS:  2048 kB" gives 2,097,152. A missing file or field gives 0.
  auto status_kib = [](std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
    return 0ull;
  };
  const std::size_t before = status_kib("VmRSS:");
  // The temporary stream is closed at the end of this statement, so the write has gone out before
  // the work starts.
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak from the current size
  work();
  const std::size_t peak = status_kib("VmHWM:");
  // The sizes are unsigned, so a peak below the starting size would otherwise wrap to a huge
  // growth.
  return peak > before ? peak - before : 0;
}

// Small files that make the decoder want far more than its budget. Text chunks are kept by the
// decoder, whose own chunk limits share the budget and stop them first; the row buffers of a very
// wide image are counted by nothing but the budget.
TEST(PngCheck, DecompressionBombsStopAtTheDecoderBudget) {
  PngRecipe text_bomb{.width = 8, .height = 8};
  // Each chunk inflates to almost 8 MiB, the most one chunk may; together they would want 790 MiB.
  text_bomb.chunks_before_data.assign(100, ztxt_chunk(8 * kMiB - 64 * 1024));
  struct Case {
    std::string_view what;
    std::string png;
    PngProblem problem;
  } cases[] = {
      {"text chunks", make_png(text_bomb), PngProblem::Undecodable},
      {"one row of 16,000,000 RGBA pixels", make_png({.width = 16'000'000, .height = 1, .color_type = 6}),
       PngProblem::DecoderMemory},
  };
  for (const auto& c : cases) {
    // A file this small cannot be refused for its size, and shows how little input asks for so
    // much memory.
    ASSERT_LT(c.png.size(), kMiB) << c.what;
    PngCheck check;
    const std::size_t growth = resident_growth([&] { check = check_png(c.png); });
    EXPECT_EQ(name_of(check.problem), name_of(c.problem)) << c.what;
    // It did get going, and stopped within the budget.
    EXPECT_GT(check.decoder_peak_bytes, kMaxPngDecoderMemory / 2) << c.what;
    EXPECT_LE(check.decoder_peak_bytes, kMaxPngDecoderMemory) << c.what;
    if (kResidentMeasuresTheHeap) {
      EXPECT_LT(growth, 200 * kMiB) << c.what;
    }
    // The string copy supplies the terminating zero that %s needs and a string_view does not
    // promise.
    std::printf("%s: decoder peak %zu bytes, resident growth %zu bytes\n", std::string(c.what).c_str(),
                check.decoder_peak_bytes, growth);
  }
}

// Each check has its own budget, even when checks run at the same time.
TEST(PngCheck, ConcurrentChecksKeepTheirOwnBudgets) {
  const std::string bomb = make_png({.width = 16'000'000, .height = 1, .color_type = 6});
  const std::string sound = make_png({.width = 2000, .height = 2000, .color_type = 2});
  // Declared after both images, so it is destroyed before them. A future from std::async waits for
  // its task on destruction, which keeps the images alive for tasks that hold them by reference.
  std::vector<std::future<PngProblem>> running;
  for (int i = 0; i < 6; ++i)
    running.push_back(std::async(std::launch::async, [&, i] { return check_png(i % 2 == 0 ? bomb : sound).problem; }));
  // Even numbers are bombs and odd ones sound. With a common budget, the bombs' memory could make
  // the sound images fail too.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(name_of(running[i].get()), i % 2 == 0 ? "DecoderMemory" : "None") << i;
}

}  // namespace
}  // namespace plimo::files
