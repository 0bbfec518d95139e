// Throughput and memory of a cache fetch of a large body over loopback HTTPS, against the curl
// command-line tool fetching the same URL from the same server into the same directory in the
// same run. Prints the figures and their ratios.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "bench_util.hpp"
#include "ready_main_window.hpp"
#include "cache/cache_fetch.hpp"
#include "net/curl_http_client.hpp"
#include "support/test_https_server.hpp"

namespace {

using namespace plimo;

// Peak resident memory of this process so far, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  // The value follows the label as blanks, digits and a unit; std::stol skips the blanks and stops
  // at the unit. Without a matching line the result is -1.
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The done or failed event of the request `id`, if it has come.
std::optional<Json> terminal_event(const std::vector<Json>& events, const std::string& id) {
  for (const Json& event : events)
    if (event["type"] != "cache.fetch.progress" && event["data"]["id"] == id) return event;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 1024) << 20;
  bench::ScratchDirectory scratch("plimo-fetch-bench");
  testing::TestHttpsServer server;
  server.reply("/big", {.generated_size = size});

  bench::ReadyMainWindow main_window;
  Bridge& bridge = main_window.bridge;
  cache::CacheStore store{cache::system_now_ms};
  store.initialize(scratch.path() / "cache");
  CurlHttpClient http{server.ca_file().string()};
  cache::CacheFetch fetch{store, bridge, http, [](const std::string&) { return true; }};

  const char* curl_options = std::getenv("PLIMO_CURL_OPTIONS");
  const std::string curl_command = "curl --silent --fail --cacert " + server.ca_file().string() + " " +
                                   (curl_options ? curl_options : "") + " -o " +
                                   (scratch.path() / "curl.out").string() + " " + server.url("/big");
  std::vector<double> ours, theirs;
  long rss_growth_kib = 0;
  for (int round = 0; round < 3; ++round) {
    theirs.push_back(bench::seconds([&] {
      if (std::system(curl_command.c_str()) != 0) throw std::runtime_error("curl failed");
    }));
    std::filesystem::remove(scratch.path() / "curl.out");

    const long before = peak_rss_kib();
    const std::string key = "big" + std::to_string(round);
    std::optional<Json> last;
    ours.push_back(bench::seconds([&] {
      fetch.fetch("main", {{"ns", "bench"}, {"key", key}, {"id", key}, {"url", server.url("/big")}});
      // This round's own ending: the events of earlier rounds are still in the window's list.
      while (!(last = terminal_event(main_window.events(), key)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    if ((*last)["type"] != "cache.fetch.done" || (*last)["data"]["size"] != size)
      throw std::runtime_error("fetch failed: " + last->dump());
    rss_growth_kib = std::max(rss_growth_kib, peak_rss_kib() - before);
    std::filesystem::remove_all(scratch.path() / "cache" / "bench" / key);
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  const double ours_rate = mib / bench::median(ours);
  const double curl_rate = mib / bench::median(theirs);
  std::printf("fetch of %.0f MiB over loopback HTTPS (median of 3)\n", mib);
  std::printf("  cache.fetch  %8.1f MiB/s\n  curl tool    %8.1f MiB/s\n  ratio        %8.2f (target >= 0.9)\n",
              ours_rate, curl_rate, ours_rate / curl_rate);
  bench::summary_row("cache.fetch throughput (x curl tool)", ours_rate / curl_rate, ">=", 0.9);
  std::printf("  peak resident growth during a fetch: %.1f MiB (target < 16)\n", static_cast<double>(rss_growth_kib) / 1024.0);
  return 0;
}
