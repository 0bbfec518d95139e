// Throughput and memory of a download of a large body over loopback HTTPS through the whole
// Downloads path (request, part file, progress events, sync, name reservation, rename), against
// the curl command-line tool fetching the same URL from the same server into the same folder in
// the same run. Prints medians with their ranges, and the ratio.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "bench_util.hpp"
#include "ready_main_window.hpp"
#include "files/downloads.hpp"
#include "net/curl_http_client.hpp"
#include "support/test_https_server.hpp"

namespace {

using namespace plimo;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts a new peak: from here VmHWM counts from the current resident size.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Spread {
  double median, low, high;
};
Spread spread(std::vector<double> values) {
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {bench::median(values), *low, *high};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 1024) << 20;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  bench::ScratchDirectory scratch("plimo-download-bench");
  const auto folder = scratch.path() / "Downloads";
  std::filesystem::create_directories(folder);
  testing::TestHttpsServer server;
  server.reply("/big", {.generated_size = size});

  bench::ReadyMainWindow main_window;
  Bridge& bridge = main_window.bridge;
  testing::FakeKnownFolders folders{scratch.path().string(), folder.string()};
  testing::FakeDesktop desktop;
  Diagnostics diagnostics;
  files::Downloads downloads{bridge, folders, desktop, diagnostics,
                             std::make_unique<CurlHttpClient>(server.ca_file().string(), files::kDownloadTimeouts)};

  const auto curl_out = folder / "curl.out";
  const std::string curl_command = "curl -s -o " + curl_out.string() + " --cacert " + server.ca_file().string() + " " +
                                   server.url("/big");
  // CPU time per wall second: of the curl tool, and of this process (the server) meanwhile.
  std::vector<double> ours, theirs, curl_cpu_share, server_cpu_share, growth_mib;
  for (int round = 0; round < rounds; ++round) {
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    const double self_before = cpu_seconds(RUSAGE_SELF);
    const double curl_seconds = bench::seconds([&] {
      if (std::system(curl_command.c_str()) != 0) throw std::runtime_error("curl failed");
    });
    theirs.push_back(curl_seconds);
    curl_cpu_share.push_back((cpu_seconds(RUSAGE_CHILDREN) - children_before) / curl_seconds);
    server_cpu_share.push_back((cpu_seconds(RUSAGE_SELF) - self_before) / curl_seconds);
    if (std::filesystem::file_size(curl_out) != size) throw std::runtime_error("curl got a short file");
    std::filesystem::remove(curl_out);

    // The server runs in this process too: its send buffer (about 1 MiB) counts against us here.
    const bool peak_reset = reset_peak_rss();
    const long rss_before = status_kib("VmRSS");
    const std::string id = "big" + std::to_string(round);
    ours.push_back(bench::seconds([&] {
      downloads.start({{"id", id}, {"url", server.url("/big")}, {"name", "big.bin"}});
      downloads.wait_for_workers();
    }));
    const long peak = status_kib("VmHWM");
    if (peak_reset) growth_mib.push_back(static_cast<double>(peak - rss_before) / 1024.0);
    auto last = main_window.events().back();
    if (last["type"] != "files.download.done" || last["data"]["id"] != id)
      throw std::runtime_error("download failed: " + last.dump());
    const auto saved = folder / last["data"]["name"].get<std::string>();
    if (std::filesystem::file_size(saved) != size) throw std::runtime_error("short download");
    std::filesystem::remove(saved);
  }

  const double mib = static_cast<double>(size) / (1 << 20);
  const Spread ours_s = spread(ours), theirs_s = spread(theirs);
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) ratios.push_back(theirs[i] / ours[i]);
  const Spread ratio_s = spread(ratios);
  std::printf("download of %.0f MiB over loopback HTTPS, %d rounds: median (range)\n", mib, rounds);
  std::printf("  files.download %8.1f MiB/s (%.1f-%.1f), with fsync\n", mib / ours_s.median, mib / ours_s.high,
              mib / ours_s.low);
  std::printf("  curl tool      %8.1f MiB/s (%.1f-%.1f), no fsync\n", mib / theirs_s.median, mib / theirs_s.high,
              mib / theirs_s.low);
  std::printf("  while curl ran: curl busy %.0f%%, server busy %.0f%% of the time (median)\n",
              100 * bench::median(curl_cpu_share), 100 * bench::median(server_cpu_share));
  std::printf("  ratio per round %6.2f (%.2f-%.2f) (target >= 0.9)\n", ratio_s.median, ratio_s.low, ratio_s.high);
  bench::summary_row("files.download throughput (x curl tool)", ratio_s.median, ">=", 0.9);
  if (growth_mib.empty()) {
    std::printf("  peak resident growth: not measured (/proc/self/clear_refs not writable)\n");
  } else {
    const Spread g = spread(growth_mib);
    std::printf("  peak resident growth during a download: %.1f MiB (%.1f-%.1f) (target < 16)\n", g.median, g.low, g.high);
  }
  return 0;
}
