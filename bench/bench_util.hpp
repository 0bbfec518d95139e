// Small helpers shared by the benchmarks: a scratch directory, a stopwatch and the rows of the
// closing table of bench/run.sh.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace plimo::bench {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const char* name) {
    const char* base = getenv("PLIMO_BENCH_DIR");
    std::string pattern =
        ((base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
         (std::string(name) + "-XXXXXX"))
            .string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Seconds taken by `work`.
template <class Work>
double seconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A figure with a target, for the table bench/run.sh prints at its end: appended as one
// tab-separated line (figure, ratio, ">=" or "<=", target) to the file PLIMO_BENCH_SUMMARY names,
// if any.
inline void summary_row(const char* figure, double ratio, const char* relation, double target) {
  const char* file = getenv("PLIMO_BENCH_SUMMARY");
  if (file == nullptr || *file == '\0') return;
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s\t%.2f\t%s\t%.2f\n", figure, ratio, relation, target);
    std::fclose(out);
  }
}

}  // namespace plimo::bench
