#include "files/png_check.hpp"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/base64.hpp"

namespace plimo::files {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The decoder's memory, counted. libspng hands its allocator no context, so the budget of the
// check running on this thread is found through a thread-local pointer; every block carries its
// size in front so that a free or a realloc knows what it gives back.
struct MemoryBudget {
  std::size_t limit = 0;
  std::size_t used = 0;
  std::size_t peak = 0;
  bool refused = false;

  bool take(std::size_t more) {
    if (more > limit - used) {
      refused = true;
      return false;
    }
    used += more;
    peak = std::max(peak, used);
    return true;
  }
};

thread_local MemoryBudget* current_budget = nullptr;

// Keeps the blocks as aligned as malloc's own.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t& block_size(void* block) { return *static_cast<std::size_t*>(block); }
void* user_part(void* block) { return static_cast<char*>(block) + kHeader; }
void* block_of(void* user) { return static_cast<char*>(user) - kHeader; }

void* counted_malloc(std::size_t size) {
  MemoryBudget* budget = current_budget;
  if (budget == nullptr || size > SIZE_MAX - kHeader || !budget->take(size)) return nullptr;
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) {
    budget->used -= size;
    return nullptr;
  }
  block_size(block) = size;
  return user_part(block);
}

void counted_free(void* user) {
  if (user == nullptr) return;
  void* block = block_of(user);
  if (current_budget != nullptr) current_budget->used -= block_size(block);
  std::free(block);
}

void* counted_realloc(void* user, std::size_t size) {
  if (user == nullptr) return counted_malloc(size);
  MemoryBudget* budget = current_budget;
  void* block = block_of(user);
  const std::size_t old_size = block_size(block);
  if (budget == nullptr || size > SIZE_MAX - kHeader) return nullptr;
  if (size > old_size && !budget->take(size - old_size)) return nullptr;
  void* moved = std::realloc(block, size + kHeader);
  if (moved == nullptr) {
    if (size > old_size) budget->used -= size - old_size;
    return nullptr;
  }
  if (size < old_size) budget->used -= old_size - size;
  block_size(moved) = size;
  return user_part(moved);
}

void* counted_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* user = counted_malloc(count * size);
  if (user != nullptr) std::memset(user, 0, count * size);
  return user;
}

// Installs `budget` for this thread for as long as the decoder lives.
class BudgetScope {
 public:
  explicit BudgetScope(MemoryBudget& budget) : previous_(current_budget) { current_budget = &budget; }
  ~BudgetScope() { current_budget = previous_; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  MemoryBudget* previous_;
};

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Decoder = std::unique_ptr<spng_ctx, ContextFree>;

// What the file's fixed header says, before any decoder sees it.
PngProblem header_problem(std::string_view bytes) {
  if (bytes.size() < kMinPngBytes || bytes.size() > kMaxPngBytes) return PngProblem::FileSize;
  if (std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0 || bytes.substr(12, 4) != "IHDR")
    return PngProblem::Signature;
  const std::uint64_t width = big_endian_u32(bytes, 16);
  const std::uint64_t height = big_endian_u32(bytes, 20);
  if (width == 0 || height == 0 || width * height > kMaxPngPixels) return PngProblem::Dimensions;
  return PngProblem::None;
}

// Decodes every row of the image into one reused row buffer.
PngProblem decode_problem(spng_ctx* ctx, std::string_view bytes) {
  // Any side may be as long as the pixel rule allows; a chunk cannot be longer than the file; the
  // chunks the decoder keeps share the decoder's memory.
  spng_set_image_limits(ctx, kMaxPngPixels, kMaxPngPixels);
  spng_set_chunk_limits(ctx, kMaxPngBytes, kMaxPngDecoderMemory);
  if (spng_set_png_buffer(ctx, bytes.data(), bytes.size()) != 0) return PngProblem::Undecodable;

  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) != 0) return PngProblem::Undecodable;
  std::size_t image_bytes = 0;
  if (spng_decoded_image_size(ctx, SPNG_FMT_PNG, &image_bytes) != 0 || image_bytes > kMaxPngDecodedImageBytes)
    return PngProblem::ImageBuffer;
  if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) != 0)
    return PngProblem::Undecodable;

  const std::size_t row_bytes = image_bytes / ihdr.height;
  auto row = std::make_unique_for_overwrite<unsigned char[]>(row_bytes);
  for (;;) {
    const int status = spng_decode_row(ctx, row.get(), row_bytes);
    if (status == SPNG_EOI) return PngProblem::None;
    if (status != 0) return PngProblem::Undecodable;
  }
}

}  // namespace

PngCheck check_png(std::string_view bytes) {
  if (PngProblem problem = header_problem(bytes); problem != PngProblem::None) return {problem};

  MemoryBudget budget{.limit = kMaxPngDecoderMemory};
  PngProblem problem = PngProblem::Undecodable;
  {
    BudgetScope scope(budget);
    spng_alloc alloc{counted_malloc, counted_realloc, counted_calloc, counted_free};
    Decoder ctx(spng_ctx_new2(&alloc, 0));
    if (ctx) problem = decode_problem(ctx.get(), bytes);
  }
  // A decoder that ran out of its budget reports that as one of several errors; the budget knows.
  if (budget.refused && problem != PngProblem::None) problem = PngProblem::DecoderMemory;
  return {problem, budget.peak};
}

std::optional<std::string> png_from_base64(std::string_view text) {
  if (text.size() > kMaxPngBase64Characters) return std::nullopt;
  std::optional<std::string> bytes = base64_decode_strict(text);
  if (!bytes || !check_png(*bytes).sound()) return std::nullopt;
  return bytes;
}

}  // namespace plimo::files
