#!/bin/sh
# Builds the benchmarks in Release and runs them. Needs `add_subdirectory(bench)` in the top-level
# CMakeLists.txt. Scratch files go to $PLIMO_BENCH_DIR (default: the system temporary directory);
# the range benchmark writes a 256 MiB entry there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${PLIMO_BENCH_BUILD:-$source_dir/build-release}
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLIMO_DESKTOP=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target scheme_range_bench listing_bench fetch_bench download_bench png_check_bench
"$build/bench/scheme_range_bench"
"$build/bench/listing_bench"
"$build/bench/fetch_bench" "${PLIMO_FETCH_BENCH_MIB:-1024}"
"$build/bench/download_bench" "${PLIMO_FETCH_BENCH_MIB:-1024}"
"$build/bench/png_check_bench"
