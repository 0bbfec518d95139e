#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer + UBSan) in build-fuzz/ and
# runs them, one after the other, at the lowest priority.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   each target for SECONDS (60 by default); what it finds
#                                           new is kept in build-fuzz/corpus/<target>/
#   scripts/fuzz.sh --smoke [TARGET...]     the CI check: each target for PLIMO_FUZZ_SMOKE_SECONDS
#                                           (12 by default), starting from the committed corpus,
#                                           keeping nothing
#
# Targets are the names of tests/fuzz/<target>.cpp; all of them when none is given. A failing input
# is written to build-fuzz/artifacts/<target>/ and the script fails. Set CXX to choose the compiler
# (clang++-14 or clang++ by default); ccache is used when present.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz

smoke=0
seconds=60
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  seconds=${PLIMO_FUZZ_SMOKE_SECONDS:-12}
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

compiler=${CXX:-$(command -v clang++-14 || command -v clang++ || true)}
[ -n "$compiler" ] || { echo "fuzz.sh: no clang++ found (scripts/install-deps.sh installs it)" >&2; exit 1; }
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
fi
# -O1 with line tables: what libFuzzer recommends, and half the compile time of -O2 -g.
nice -n 19 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMO_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DCMAKE_CXX_COMPILER="$compiler" "${launcher[@]}" -DPLIMO_FUZZ=ON -DPLIMO_DESKTOP=OFF >/dev/null
nice -n 19 cmake --build "$build" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# A target's scratch folders must be gone when it exits: on /dev/shm they hold memory until reboot.
scratch_folders() { ls -d /dev/shm/plimo-fuzz-* "${TMPDIR:-/tmp}"/plimo-fuzz-* 2>/dev/null | sort || true; }
status=0
printf '%-16s %12s %10s %8s  %s\n' target executions exec/s corpus result
for target in "${targets[@]}"; do
  seeds=$root/tests/fuzz/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$artifacts"
  if [ $smoke -eq 1 ]; then
    corpus=$(mktemp -d)
  else
    corpus=$build/corpus/$target
    mkdir -p "$corpus"
  fi
  options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ -f "tests/fuzz/$target.dict" ] && options+=(-dict="tests/fuzz/$target.dict")
  log=$build/fuzz-$target.log
  result=ok
  scratch_before=$(scratch_folders)
  nice -n 19 "$build/fuzz/fuzz_$target" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1 || { result="FAILED (see $log)"; status=1; }
  left=$(comm -13 <(echo "$scratch_before") <(scratch_folders))
  [ -z "$left" ] || { result="FAILED (left behind: $(echo $left))"; status=1; }
  figure() { grep -o "stat::$1: *[0-9]*" "$log" | grep -o '[0-9]*$' || echo "?"; }
  # The corpus as libFuzzer last reported it: the inputs it keeps for what they reach.
  units=$(grep -o 'corp: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo "?")
  printf '%-16s %12s %10s %8s  %s\n' "$target" "$(figure number_of_executed_units)" \
    "$(figure average_exec_per_sec)" "$units" "$result"
  [ $smoke -eq 1 ] && rm -rf "$corpus"
done
exit $status
