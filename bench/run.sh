#!/bin/sh
# Builds the benchmarks in Release and runs them. Needs `add_subdirectory(bench)` in the top-level
# CMakeLists.txt. Scratch files go to $PLIMO_BENCH_DIR (default: the system temporary directory);
# the range benchmark writes a 256 MiB entry there. Ends with a table of the figures that have a
# target: figure, ratio, target, met or not. PLIMO_BENCH_ROUNDS sets the rounds of the range,
# listing and diagnostics benchmarks (default 7); PLIMO_CLEAR_BENCH_ENTRIES the size of the namespace
# the clear benchmark fills (default 100000).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${PLIMO_BENCH_BUILD:-$source_dir/build-release}
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLIMO_DESKTOP=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target scheme_range_bench listing_bench diagnostics_bench fetch_bench download_bench \
  png_check_bench clear_bench

PLIMO_BENCH_SUMMARY=$(mktemp)
export PLIMO_BENCH_SUMMARY
trap 'rm -f "$PLIMO_BENCH_SUMMARY"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
rounds=${PLIMO_BENCH_ROUNDS:-7}
"$build/bench/scheme_range_bench" 256 "$rounds"
"$build/bench/listing_bench" 10000 "$rounds"
"$build/bench/diagnostics_bench" 20000 "$rounds"
"$build/bench/fetch_bench" "${PLIMO_FETCH_BENCH_MIB:-1024}"
"$build/bench/download_bench" "${PLIMO_FETCH_BENCH_MIB:-1024}"
"$build/bench/png_check_bench"
"$build/bench/clear_bench" "${PLIMO_CLEAR_BENCH_ENTRIES:-100000}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
awk -F '\t' '
  BEGIN { printf "%-44s %6s  %-7s %s\n", "figure", "ratio", "target", "met" }
  {
    met = ($3 == ">=") ? ($2 + 0 >= $4 + 0) : ($2 + 0 <= $4 + 0)
    printf "%-44s %6s  %-7s %s\n", $1, $2, $3 " " $4, met ? "yes" : "NO"
  }' "$PLIMO_BENCH_SUMMARY"
