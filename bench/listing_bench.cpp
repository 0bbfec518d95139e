// cache.list and cache.usage over a namespace of many entries, against a bare loop that reads
// and parses the same meta.json files and stats the bodies. Both sides walk the directory, read
// every record and check every body; the methods add the key rule, entry tokens and the entry
// objects.
//
// Usage: listing_bench [entries = 10000] [rounds = 7]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_util.hpp"
#include "cache/cache_methods.hpp"
#include "cache/cache_rules.hpp"
#include "cache/cache_store.hpp"
#include "cache/meta.hpp"

namespace {

using plimo::Json;
using plimo::bench::median;
using plimo::bench::seconds;
namespace cache = plimo::cache;
namespace fs = std::filesystem;

// An upper bound on method time over plain-loop time: a plain median of 100 ms allows 120 ms. It
// is printed beside the ratios and handed to the summary rows; it plays no part in the check that
// both sides agree.
constexpr double kTarget = 1.2;

// What a caller without the cache would write: list, read, parse, stat.
std::uint64_t plain_loop(const fs::path& directory, std::uint64_t& count) {
  std::uint64_t total = 0;
  count = 0;
  // One read must take in the whole record. A longer one would be cut short, fail to parse and be
  // skipped, and the total would then miss its size.
  char buffer[4096];
  for (const auto& member : fs::directory_iterator(directory)) {
    const std::string meta_path = (member.path() / "meta.json").string();
    int fd = ::open(meta_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) continue;
    // With exceptions off, bad JSON gives a discarded value, which is not an object. A missing
    // "size" is inserted as null by the lookup and so fails the number test; either way the member
    // is skipped.
    auto meta = nlohmann::json::parse(buffer, buffer + got, nullptr, false);
    if (!meta.is_object() || !meta["size"].is_number_unsigned()) continue;
    struct stat info {};
    if (::stat((member.path() / "body").c_str(), &info) != 0) continue;
    // An entry counts only if its body has exactly the recorded length.
    if (static_cast<std::uint64_t>(info.st_size) != meta["size"].get<std::uint64_t>()) continue;
    total += meta["size"].get<std::uint64_t>();
    ++count;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  // atoi gives 0 for text that is not a number, so such arguments end here too.
  if (entries < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: %s [entries] [rounds]\n", argv[0]);
    return 2;
  }

  plimo::bench::ScratchDirectory scratch("plimo-listing-bench");
  const auto root = scratch.path() / "plimo-cache";
  const std::uint64_t now = cache::system_now_ms();
  // The clock stands still at `now`, so the records written below stay exactly 1000 ms old however
  // long the run takes.
  cache::CacheStore store([now] { return now; });
  if (auto ready = store.initialize(root); !ready) {
    std::fprintf(stderr, "%s\n", ready.error().c_str());
    return 1;
  }
  // The entries below are written straight into the store's directory, not through the store, so
  // this wait comes first.
  store.wait_until_repaired();
  std::uint64_t expected_total = 0;
  for (int i = 0; i < entries; ++i) {
    const auto directory = root / "photos" / ("photo-" + std::to_string(i) + ".jpg");
    fs::create_directories(directory);
    // Sizes run from 100 to 999 and repeat every 900 entries: entry 899 has 999 bytes, entry 900
    // has 100 again. The default 10,000 entries add up to 5,455,000 bytes.
    const std::uint64_t size = 100 + static_cast<std::uint64_t>(i % 900);
    std::ofstream(directory / "body", std::ios::binary) << std::string(size, 'x');
    std::ofstream(directory / "meta.json", std::ios::binary)
        << cache::serialize_meta({size, "image/jpeg", now - 1000, now - 1000});
    expected_total += size;
  }

  auto refuse = [](const std::string&, const Json&) -> Json { throw std::runtime_error("no fetches here"); };
  cache::CacheMethods methods(store, refuse, refuse, [](const std::string&) { return true; });
  const plimo::MethodCall list_call{{"main", plimo::WindowRole::Main}, "cache.list", {{"ns", "photos"}}};
  const plimo::MethodCall usage_call{{"main", plimo::WindowRole::Main}, "cache.usage", Json::object()};

  std::uint64_t plain_count = 0;
  bool agree = true;
  // `agree` only ever goes from true to false, so one wrong pass in any round is still known at
  // the end. The checks run inside the timed passes.
  auto plain_pass = [&] { agree &= plain_loop(root / "photos", plain_count) == expected_total; };
  auto list_pass = [&] { agree &= methods.route(list_call)["entries"].size() == static_cast<std::size_t>(entries); };
  auto usage_pass = [&] { agree &= methods.route(usage_call)["total"] == expected_total; };

  // The first listing mints the entry tokens; it is reported on its own.
  const double first_list = seconds(list_pass);
  // An untimed pass, so that the plain loop too has gone over the files once before the rounds
  // begin.
  plain_pass();

  std::vector<double> plain_times, list_times, usage_times;
  for (int round = 0; round < rounds; ++round) {
    // Odd rounds run in reverse, so neither the plain loop nor cache.usage always goes first;
    // cache.list stays in the middle.
    if (round % 2 == 0) {
      plain_times.push_back(seconds(plain_pass));
      list_times.push_back(seconds(list_pass));
      usage_times.push_back(seconds(usage_pass));
    } else {
      usage_times.push_back(seconds(usage_pass));
      list_times.push_back(seconds(list_pass));
      plain_times.push_back(seconds(plain_pass));
    }
  }
  // No figures are printed unless every pass gave the expected result; `plain_count` holds the
  // count of the last plain pass.
  if (!agree || plain_count != static_cast<std::uint64_t>(entries)) {
    std::fprintf(stderr, "the two sides disagree\n");
    return 1;
  }
  const double plain = median(plain_times);
  std::printf("listing %d entries, %d rounds (medians)\n", entries, rounds);
  std::printf("  plain read+parse+stat loop  %8.1f ms\n", plain * 1e3);
  // The ratio divides one median by the other; it is not a median of per-round ratios.
  std::printf("  cache.list                  %8.1f ms  ratio %.2f (target <= %.2f)\n", median(list_times) * 1e3,
              median(list_times) / plain, kTarget);
  std::printf("  cache.usage                 %8.1f ms  ratio %.2f (target <= %.2f)\n", median(usage_times) * 1e3,
              median(usage_times) / plain, kTarget);
  plimo::bench::summary_row("cache.list (x read+parse+stat loop)", median(list_times) / plain, "<=",
                            kTarget);
  plimo::bench::summary_row("cache.usage (x read+parse+stat loop)", median(usage_times) / plain, "<=",
                            kTarget);
  std::printf("  first cache.list (mints the tokens) %.1f ms\n", first_list * 1e3);
  return 0;
}
