// A cache a hundred times larger than usual: a namespace of many entries (100,000 by default).
// Measured in one run:
// - start-up: how long initialize() keeps the caller (the window waits for it) against the repair
//   it leaves running;
// - a budgeted fetch refused for capacity in that namespace against the same in an empty one;
// - while cache.clear deletes the namespace, the longest wait of a token lookup (what every media
//   request does first) and of a window release (what the user-interface thread does when a page
//   changes), each against the length of the whole clear.
//
// Usage: clear_bench [entries = 100000]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "ready_main_window.hpp"
#include "cache/cache_fetch.hpp"
#include "cache/cache_methods.hpp"
#include "cache/meta.hpp"
#include "net/curl_http_client.hpp"

namespace {

using namespace plimo;
using bench::median;
using bench::seconds;
namespace fs = std::filesystem;

constexpr double kStartTarget = 0.05;   // initialize() / repair
constexpr double kBudgetTarget = 3.0;   // refusal in the large namespace / in an empty one
constexpr double kWaitTarget = 0.01;    // longest wait during the clear / the clear

void put_entry(const fs::path& directory, std::uint64_t now) {
  fs::create_directories(directory);
  std::ofstream(directory / cache::kBodyFile, std::ios::binary) << "0123456789";
  std::ofstream(directory / cache::kMetaFile, std::ios::binary)
      << cache::serialize_meta({10, "application/octet-stream", now, now});
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100'000;
  if (entries < 1) {
    std::fprintf(stderr, "usage: %s [entries]\n", argv[0]);
    return 2;
  }
  bench::ScratchDirectory scratch("plimo-clear-bench");
  const fs::path root = scratch.path() / "plimo-cache";
  const std::uint64_t now = cache::system_now_ms();
  for (int i = 0; i < entries; ++i) put_entry(root / "bulk" / ("e" + std::to_string(i)), now);
  put_entry(root / "media" / "clip", now);
  fs::create_directories(root / "empty");

  cache::CacheStore store{cache::system_now_ms};
  double repair = 0;
  const double start = seconds([&] {
    if (auto ready = store.initialize(root); !ready) {
      std::fprintf(stderr, "%s\n", ready.error().c_str());
      std::exit(1);
    }
  });
  repair = start + seconds([&] { store.wait_until_repaired(); });

  bench::ReadyMainWindow main_window;
  CurlHttpClient http;
  auto any_window = [](const std::string&) { return true; };
  cache::CacheFetch fetch{store, main_window.bridge, http, any_window};
  cache::CacheMethods methods{store, fetch, any_window};
  auto call = [&](const char* method, Json args) {
    return methods.route({{"main", WindowRole::Main}, method, std::move(args)});
  };

  // Budget checks: each asks for one byte more than a budget of one byte allows.
  int request = 0;
  auto refused = [&](const char* ns) {
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
      times.push_back(seconds([&] {
        try {
          call("cache.fetch", {{"ns", ns}, {"key", "new"}, {"id", "b" + std::to_string(++request)},
                               {"url", "https://files.example/new"}, {"expectedSize", 2}, {"budgetBytes", 1}});
          std::fprintf(stderr, "a fetch over budget was admitted\n");
          std::exit(1);
        } catch (const BridgeFailure&) {
        }
      }));
    }
    return median(times);
  };
  const double budget_empty = refused("empty");
  const double budget_large = refused("bulk");

  const std::string clip_src = call("cache.list", {{"ns", "media"}})["entries"][0]["src"];
  const std::string clip_token = clip_src.substr(clip_src.rfind('/') + 1);

  std::atomic<bool> clearing{true};
  double clear = 0;
  std::uint64_t removed = 0;
  std::thread clearer([&] {
    clear = seconds([&] { removed = call("cache.clear", {{"ns", "bulk"}})["removed"]; });
    clearing = false;
  });
  // Sampled as a page and a window would ask, not in a tight loop that competes with the clear.
  std::vector<double> lookups, releases;
  bool lookups_answered = true;
  while (clearing) {
    lookups.push_back(seconds([&] { lookups_answered &= store.resolve_token(clip_token).has_value(); }));
    releases.push_back(seconds([&] { fetch.release_window("content-1"); }));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  clearer.join();
  if (removed != static_cast<std::uint64_t>(entries) || !lookups_answered) {
    std::fprintf(stderr, "the clear removed %llu of %d entries; lookups answered: %d\n",
                 static_cast<unsigned long long>(removed), entries, lookups_answered ? 1 : 0);
    return 1;
  }

  std::printf("a namespace of %d entries\n", entries);
  std::printf("  start-up: initialize() %8.2f ms, repair %8.1f ms  ratio %.4f (target <= %.2f)\n", start * 1e3,
              repair * 1e3, start / repair, kStartTarget);
  std::printf("  budget refusal: empty namespace %.3f ms, large %.3f ms  ratio %.2f (target <= %.2f)\n",
              budget_empty * 1e3, budget_large * 1e3, budget_large / budget_empty, kBudgetTarget);
  const double lookup_worst = *std::max_element(lookups.begin(), lookups.end());
  const double release_worst = *std::max_element(releases.begin(), releases.end());
  std::printf("  cache.clear %.1f ms; during it, %zu samples of each:\n", clear * 1e3, lookups.size());
  std::printf("    token lookup   median %.4f ms, 99.9%% %.3f ms, longest %.3f ms  ratio %.4f (target <= %.2f)\n",
              median(lookups) * 1e3, percentile(lookups, 0.999) * 1e3, lookup_worst * 1e3, lookup_worst / clear,
              kWaitTarget);
  std::printf("    window release median %.4f ms, 99.9%% %.3f ms, longest %.3f ms  ratio %.4f (target <= %.2f)\n",
              median(releases) * 1e3, percentile(releases, 0.999) * 1e3, release_worst * 1e3,
              release_worst / clear, kWaitTarget);
  bench::summary_row("start-up return (x background repair)", start / repair, "<=", kStartTarget);
  bench::summary_row("budget refusal, large ns (x empty ns)", budget_large / budget_empty, "<=", kBudgetTarget);
  bench::summary_row("lookup during clear (x the clear)", lookup_worst / clear, "<=", kWaitTarget);
  bench::summary_row("window release during clear (x the clear)", release_worst / clear, "<=", kWaitTarget);
  return 0;
}
