#!/bin/sh
# Benchmarks of the desktop program: the bridge's round trip against bare WebKit, start-up time and
# memory (bench/desktop/bench.mjs says what each measures). Builds build-bench/, a Release build of
# the program whose home URL is the bench web app on https://localhost:$PLIMO_BENCH_PORT/app
# (47182 by default), and runs everything under Xvfb. Arguments pick "bridge", "large", "reads",
# "startup" and/or "windows".
# The benchmark runs at nice $PLIMO_BENCH_NICE (-10 by default; needs root, else it stays at 0) so
# that other work on the machine disturbs it less.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${PLIMO_BENCH_BUILD:-$source_dir/build-bench}
port=${PLIMO_BENCH_PORT:-47182}
"$source_dir/scripts/make-certs.sh" "$build/certs" >/dev/null
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPLIMO_HOME_URL="https://localhost:$port/app" -DPLIMO_EXTRA_CA_FILE="$build/certs/trust.pem" \
  -DCMAKE_PROJECT_INCLUDE="$here/desktop/include.cmake" >/dev/null
cmake --build "$build" --target plimo-desktop plimo-desktop-timed bridge_floor paint_watch bare_window \
  >"$build/bench-build.log" 2>&1 || { cat "$build/bench-build.log"; exit 1; }
app_id=$(sed -n 's/^PLIMO_APP_ID:STRING=//p' "$build/CMakeCache.txt")
# The end-to-end harness (display, folders, certificates) reads its settings from these. The
# benchmark's sessions start no desktop services, so no notification server is named.
PLIMO_E2E_PROGRAM="$build/plimo-desktop" \
PLIMO_E2E_HOME_URL="https://localhost:$port/app" \
PLIMO_E2E_CA_FILE="$build/certs/trust.pem" \
PLIMO_E2E_APP_ID="$app_id" \
PLIMO_E2E_ARTEFACTS="$build/artefacts" \
PLIMO_E2E_NOTIFICATION_SERVER=none \
PLIMO_BENCH_TIMED="$build/plimo-desktop-timed" \
PLIMO_BENCH_FLOOR="$build/bridge_floor" \
PLIMO_BENCH_WATCH="$build/paint_watch" \
PLIMO_BENCH_BARE="$build/bare_window" \
  exec nice -n "${PLIMO_BENCH_NICE:--10}" node "$here/desktop/bench.mjs" "$@"
