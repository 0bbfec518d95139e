// Diagnostic lines, against a baseline that writes each line itself: format the timestamp, then
// fwrite and fflush to a file kept open (one write call per line, no thread between). Two loads:
//   burst  - several threads hand over lines as fast as they can;
//   paced  - one thread hands over a line every few microseconds, the rhythm of bridge calls,
//            where a writer that wakes for every line pays a wake-up per line.
// Printed per load: lines per second on the caller side, the caller's time per line, and the CPU
// per line of everything else in the process (the writer thread), each beside the baseline's.
//
// Usage: diagnostics_bench [lines per load = 20000] [rounds = 5]

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnostics.hpp"
#include "bench_util.hpp"

namespace {

using plimo::bench::median;
namespace fs = std::filesystem;

constexpr int kBurstThreads = 4;
constexpr auto kPace = std::chrono::microseconds(20);

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string sample_line(int thread, int n) {
  return "bridge: cache.list t" + std::to_string(thread) + " n" + std::to_string(n);
}

// What a caller does when it writes the line itself.
class DirectWriter {
 public:
  explicit DirectWriter(const fs::path& file) : out_(std::fopen(file.c_str(), "ab")) {
    if (out_ == nullptr) throw std::runtime_error("cannot open " + file.string());
  }
  ~DirectWriter() { std::fclose(out_); }
  DirectWriter(const DirectWriter&) = delete;
  DirectWriter& operator=(const DirectWriter&) = delete;

  void line(const std::string& text) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
    std::lock_guard lock(mutex_);
    std::fputs(stamp, out_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

struct Figures {
  double lines_per_second = 0;
  double caller_us_per_line = 0;  // wall time of a caller per line
  double other_cpu_us_per_line = 0;  // CPU of the process beyond the callers' own, per line
};

// Runs `threads` callers of `line` that share `lines` between them, each pacing its calls at
// `pace` when that is not zero, then `drain`. The process CPU spent by neither the callers nor
// the main thread is the writer's.
template <class Line, class Drain>
Figures measure(int threads, int lines, std::chrono::microseconds pace, Line&& line, Drain&& drain) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Whole-life CPU of each caller thread: its clock starts at zero when the thread does.
  std::vector<double> caller_cpu(static_cast<std::size_t>(threads));
  std::vector<double> caller_busy(static_cast<std::size_t>(threads));
  const int each = lines / threads;
  const double process_before = process_cpu_seconds();
  const double main_before = thread_cpu_seconds();
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      std::vector<std::string> texts;
      for (int n = 0; n < each; ++n) texts.push_back(sample_line(t, n));
      ++ready;
      while (!go.load()) std::this_thread::yield();
      double busy = 0;
      for (std::string& text : texts) {
        const auto call = std::chrono::steady_clock::now();
        line(std::move(text));
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - call).count();
        if (pace.count() > 0)
          while (std::chrono::steady_clock::now() - call < pace) {
          }
      }
      caller_busy[static_cast<std::size_t>(t)] = busy;
      caller_cpu[static_cast<std::size_t>(t)] = thread_cpu_seconds();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto& caller : callers) caller.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  drain();
  const double main_cpu = thread_cpu_seconds() - main_before;
  double others = process_cpu_seconds() - process_before - main_cpu;
  double busy = 0;
  for (int t = 0; t < threads; ++t) {
    others -= caller_cpu[static_cast<std::size_t>(t)];
    busy += caller_busy[static_cast<std::size_t>(t)];
  }
  const double total = static_cast<double>(each) * threads;
  return {total / wall, busy / total * 1e6, others / total * 1e6};
}

struct Load {
  const char* name;
  int threads;
  std::chrono::microseconds pace;
};

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 20'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (lines < kBurstThreads || rounds < 1) {
    std::fprintf(stderr, "usage: %s [lines per load] [rounds]\n", argv[0]);
    return 2;
  }
  plimo::bench::ScratchDirectory scratch("plimo-diagnostics-bench");

  const Load loads[] = {{"burst", kBurstThreads, std::chrono::microseconds(0)}, {"paced", 1, kPace}};
  std::printf("diagnostic lines, %d per load, %d rounds (medians); baseline: fwrite+fflush per line\n", lines,
              rounds);
  for (const Load& load : loads) {
    std::vector<double> rate, caller, other, base_rate, base_caller, base_other;
    for (int round = 0; round < rounds; ++round) {
      const fs::path file = scratch.path() / (std::string(load.name) + std::to_string(round));
      {
        plimo::Diagnostics diagnostics;
        diagnostics.record_file(file.string() + ".diag");
        const Figures f = measure(load.threads, lines, load.pace,
                                  [&](std::string text) { diagnostics.line(std::move(text)); },
                                  [&] { diagnostics.flush(); });
        rate.push_back(f.lines_per_second);
        caller.push_back(f.caller_us_per_line);
        other.push_back(f.other_cpu_us_per_line);
      }
      {
        DirectWriter direct(file.string() + ".direct");
        const Figures f = measure(load.threads, lines, load.pace,
                                  [&](std::string text) { direct.line(text); }, [] {});
        base_rate.push_back(f.lines_per_second);
        base_caller.push_back(f.caller_us_per_line);
        base_other.push_back(f.other_cpu_us_per_line);
      }
    }
    std::printf("  %s (%d thread%s%s)\n", load.name, load.threads, load.threads > 1 ? "s" : "",
                load.pace.count() > 0 ? ", a line every 20 us" : "");
    std::printf("    fwrite+fflush  %9.0f lines/s  caller %6.2f us/line  writer CPU %6.2f us/line\n",
                median(base_rate), median(base_caller), median(base_other));
    std::printf("    diagnostics    %9.0f lines/s  caller %6.2f us/line  writer CPU %6.2f us/line\n",
                median(rate), median(caller), median(other));
    std::printf("    caller time diagnostics/baseline %.2f\n", median(caller) / median(base_caller));
  }
  return 0;
}
