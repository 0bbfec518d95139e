// 8 MiB range answers of the scheme server from a warm file, against a bare pread loop that
// reads the same ranges of the same file into one reused buffer. What separates the two is the
// server's own work per answer: token lookup, record load and touch, header building, the answer
// buffer.
//
// Usage: scheme_range_bench [entry MiB = 256] [rounds = 7] [ranges per round = 64]

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "cache/cache_rules.hpp"
#include "cache/cache_store.hpp"
#include "base/file_io.hpp"
#include "cache/meta.hpp"
#include "cache/scheme_server.hpp"

namespace {

using plimo::bench::median;
using plimo::bench::seconds;
namespace cache = plimo::cache;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kRange = 8 * kMiB;
// Lower limit for server rate divided by pread rate, so higher is better: at 0.85 the server may
// take about 1.18 times as long as the loop.
constexpr double kTarget = 0.85;

// Both ends count, as in an HTTP Range header: 0 to 8388607 is the first 8 MiB, so a length is end
// - start + 1.
struct Range {
  std::uint64_t start;
  std::uint64_t end;  // inclusive
};

// Writes whole 1 MiB chunks, so a size that is not a multiple of that would be rounded up; main
// passes a multiple.
void write_body(const std::filesystem::path& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  std::string chunk(kMiB, '\0');
  for (std::uint64_t written = 0; written < size; written += chunk.size()) {
    // One byte in 64 is set and the rest stay zero. The value grows by one every 4096 bytes, so
    // offset 8192 holds 2, and it wraps after 256 steps.
    for (std::size_t i = 0; i < chunk.size(); i += 64) chunk[i] = static_cast<char>((written + i) / 4096);
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
      throw std::runtime_error("short write");
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const int per_round = argc > 3 ? std::atoi(argv[3]) : 64;
  const std::uint64_t size = size_mib * kMiB;
  if (size < 2 * kRange || rounds < 1 || per_round < 1) {
    std::fprintf(stderr, "usage: %s [entry MiB >= 16] [rounds] [ranges per round]\n", argv[0]);
    return 2;
  }

  plimo::bench::ScratchDirectory scratch("plimo-range-bench");
  const auto root = scratch.path() / "plimo-cache";
  cache::CacheStore store(cache::system_now_ms);
  if (auto ready = store.initialize(root); !ready) {
    std::fprintf(stderr, "%s\n", ready.error().c_str());
    return 1;
  }
  store.wait_until_repaired();
  const auto directory = root / "media" / "movie";
  std::filesystem::create_directories(directory);
  write_body(directory / "body", size);
  const cache::Meta meta{size, "video/mp4", cache::system_now_ms(), cache::system_now_ms()};
  std::ofstream(directory / "meta.json", std::ios::binary) << cache::serialize_meta(meta);
  const std::string src = store.entry_object("media", "movie", meta)["src"];
  cache::SchemeServer server(store, "https://plimo.example");

  // Unaligned starts spread over the file, the same for both sides.
  std::vector<Range> ranges;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < per_round; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t start = (state >> 11) % (size - kRange);
    ranges.push_back({start, start + kRange - 1});
  }
  std::vector<plimo::platform::SchemeRequest> requests;
  for (const Range& r : ranges)
    requests.push_back({"GET", src, {{"Range", "bytes=" + std::to_string(r.start) + "-" + std::to_string(r.end)}}});

  auto file = plimo::ReadOnlyFile::open(directory / "body");
  if (!file) return 1;
  std::vector<char> buffer(kRange);
  std::uint64_t pread_check = 0;
  std::uint64_t server_check = 0;
  auto pread_pass = [&] {
    for (const Range& r : ranges) {
      std::uint64_t filled = 0;
      const std::uint64_t want = r.end - r.start + 1;
      while (filled < want) {
        ssize_t got = ::pread(file->fd(), buffer.data() + filled, want - filled, static_cast<off_t>(r.start + filled));
        if (got <= 0) throw std::runtime_error("pread failed");
        filled += static_cast<std::uint64_t>(got);
      }
      pread_check += static_cast<unsigned char>(buffer[want / 2]) + filled;
    }
  };
  auto server_pass = [&] {
    for (const auto& request : requests) {
      auto response = server.respond(request);
      if (response.status != 206 || response.body.size() != kRange) throw std::runtime_error("bad answer");
      server_check += static_cast<unsigned char>(response.body.data()[kRange / 2]) + response.body.size();
    }
  };

  // Warm the page cache and the allocator; the first request also takes the minute's touch.
  pread_pass();
  server_pass();
  pread_check = server_check = 0;

  std::vector<double> pread_rates, server_rates, ratios;
  const double bytes = static_cast<double>(kRange) * static_cast<double>(ranges.size());
  for (int round = 0; round < rounds; ++round) {
    double t_pread = 0, t_server = 0;
    if (round % 2 == 0) {
      t_pread = seconds(pread_pass);
      t_server = seconds(server_pass);
    } else {
      t_server = seconds(server_pass);
      t_pread = seconds(pread_pass);
    }
    pread_rates.push_back(bytes / t_pread / kMiB);
    server_rates.push_back(bytes / t_server / kMiB);
    ratios.push_back(t_pread / t_server);
  }
  if (pread_check != server_check) {
    std::fprintf(stderr, "the two sides read different bytes\n");
    return 1;
  }
  std::printf("scheme server, %d ranges of 8 MiB per round from a %llu MiB entry, %d rounds (medians)\n",
              per_round, static_cast<unsigned long long>(size_mib), rounds);
  std::printf("  pread loop     %8.0f MiB/s\n", median(pread_rates));
  std::printf("  scheme server  %8.0f MiB/s\n", median(server_rates));
  std::printf("  ratio server/pread %.2f (target >= %.2f)\n", median(ratios), kTarget);
  plimo::bench::summary_row("scheme answers, 8 MiB ranges (x pread loop)", median(ratios), ">=", kTarget);
  return 0;
}
