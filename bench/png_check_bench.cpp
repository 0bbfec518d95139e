// The whole check of "clipboard.image" (Base64 text to a verdict: strict decoding, header rules,
// a complete row-by-row decode under the memory budget) against libspng decoding the same file
// alone into a ready image buffer. The file is a 4000x4000 RGB image of about 16 MiB, the size
// the method accepts at most.
//
// Usage: png_check_bench [rounds = 7]

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "bench_util.hpp"
#include "files/png_check.hpp"
#include "support/png_maker.hpp"

namespace {

using plimo::bench::median;
using plimo::bench::seconds;

// The plain decode: one context, the whole image into `out`.
bool spng_alone(const std::string& png, unsigned char* out, std::size_t size) {
  spng_ctx* ctx = spng_ctx_new(0);
  bool ok = ctx != nullptr && spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
            spng_decode_image(ctx, out, size, SPNG_FMT_PNG, 0) == 0;
  spng_ctx_free(ctx);
  return ok;
}

std::size_t decoded_size(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  std::size_t size = 0;
  if (ctx == nullptr || spng_set_png_buffer(ctx, png.data(), png.size()) != 0 ||
      spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) != 0)
    size = 0;
  spng_ctx_free(ctx);
  return size;
}

void print_row(const char* what, const std::vector<double>& times, double baseline) {
  const auto [low, high] = std::minmax_element(times.begin(), times.end());
  std::printf("  %-34s %7.1f ms  (%.1f-%.1f)", what, median(times) * 1e3, *low * 1e3, *high * 1e3);
  if (baseline > 0) std::printf("  ratio %.2f", median(times) / baseline);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
    return 2;
  }

  // Noise in 18% of the bytes compresses 48 MB of pixels to just under 16 MiB.
  const std::string png = plimo::testing::make_png(
      {.width = 4000, .height = 4000, .color_type = 2, .noise = 0.18, .compression_level = 6});
  const std::string text = plimo::base64_encode(png);
  const std::size_t image_size = decoded_size(png);
  if (png.size() > plimo::files::kMaxPngBytes || image_size == 0) {
    std::fprintf(stderr, "the sample image does not fit the rules (%zu bytes)\n", png.size());
    return 1;
  }
  // Allocated and touched once: the plain decode pays for no page faults.
  auto image = std::make_unique<unsigned char[]>(image_size);

  bool agree = true;
  auto alone = [&] { agree &= spng_alone(png, image.get(), image_size); };
  auto full = [&] { agree &= plimo::files::png_from_base64(text).has_value(); };
  auto base64_only = [&] { agree &= plimo::base64_decode_strict(text).has_value(); };
  auto check_only = [&] { agree &= plimo::files::check_png(png).sound(); };
  alone();
  full();

  std::vector<double> alone_times, full_times, base64_times, check_times;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      alone_times.push_back(seconds(alone));
      full_times.push_back(seconds(full));
    } else {
      full_times.push_back(seconds(full));
      alone_times.push_back(seconds(alone));
    }
    base64_times.push_back(seconds(base64_only));
    check_times.push_back(seconds(check_only));
  }
  if (!agree) {
    std::fprintf(stderr, "a side failed on the sample image\n");
    return 1;
  }
  const double baseline = median(alone_times);
  std::printf("PNG check of a %.2f MiB 4000x4000 RGB file (%zu Base64 characters), %d rounds: median (range)\n",
              static_cast<double>(png.size()) / (1 << 20), text.size(), rounds);
  print_row("libspng decode_image alone", alone_times, 0);
  print_row("Base64 + whole check (target 1.30)", full_times, baseline);
  print_row("  Base64 decoding only", base64_times, baseline);
  print_row("  check of the bytes only", check_times, baseline);
  plimo::bench::summary_row("clipboard PNG check (x libspng decode)", median(full_times) / baseline, "<=", 1.30);
  return 0;
}
