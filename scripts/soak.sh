#!/bin/sh
# Soak and fault runs: long runs that print figures and end each part with PASS/FAIL lines. They
# are not part of the test run.
#
#   scripts/soak.sh [--minutes M] [--rounds N] [part...]
#
# Parts (all by default, in this order):
#   bridge     100,000 bridge calls over every method family from a page of the real program
#              (PLIMO_SOAK_CALLS, PLIMO_SOAK_DEPTH in flight, 100 by default)
#   windows    1,000 open/close cycles of content windows in the real program (PLIMO_SOAK_CYCLES)
#   transfers  16 cache fetches and 4 downloads cancelled and restarted at random against the
#              misbehaving server for M minutes (1 by default; the full run is --minutes 10)
#   crash      N rounds (200 by default) of kill -9 during fetches, downloads and Save-As, then a
#              restart and a check of what is left
#   diskfull   the full-disk tests of the unit suites (a file size limit in a child process)
#
# Builds build-soak/ (the real program with the end-to-end settings, home URL
# https://localhost:$PLIMO_SOAK_PORT/app, 47183 by default) and runs everything at nice 19.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${PLIMO_SOAK_BUILD:-$source_dir/build-soak}
port=${PLIMO_SOAK_PORT:-47183}

minutes=1
rounds=200
parts=""
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    bridge|windows|transfers|crash|diskfull) parts="$parts $1"; shift ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$parts" ] || parts="bridge windows transfers crash diskfull"

launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
"$source_dir/scripts/make-certs.sh" "$build/certs" >/dev/null
nice -n 19 cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMO_E2E=ON \
  -DPLIMO_HOME_URL="https://localhost:$port/app" -DPLIMO_EXTRA_CA_FILE="$build/certs/trust.pem" $launcher >/dev/null
nice -n 19 cmake --build "$build" --target plimo-desktop notification-test-server soak_transfers soak_crash \
  plimo_unit_tests >"$build/soak-build.log" 2>&1 || { cat "$build/soak-build.log"; exit 1; }
app_id=$(sed -n 's/^PLIMO_APP_ID:STRING=//p' "$build/CMakeCache.txt")

status=0
for part in $parts; do
  echo "=== $part ($(date -u +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg))"
  case "$part" in
    bridge|windows)
      PLIMO_E2E_PROGRAM="$build/plimo-desktop" \
      PLIMO_E2E_HOME_URL="https://localhost:$port/app" \
      PLIMO_E2E_CA_FILE="$build/certs/trust.pem" \
      PLIMO_E2E_APP_ID="$app_id" \
      PLIMO_E2E_ARTEFACTS="$build/artefacts" \
      PLIMO_E2E_NOTIFICATION_SERVER="$build/notification-test-server" \
        nice -n 19 node "$source_dir/soak/desktop.mjs" "$part" || status=1 ;;
    transfers) nice -n 19 "$build/soak/soak_transfers" --minutes "$minutes" || status=1 ;;
    crash) nice -n 19 "$build/soak/soak_crash" --rounds "$rounds" || status=1 ;;
    diskfull)
      # Each test names what it checks: the reason given and the older file or entry kept.
      if nice -n 19 "$build/tests/plimo_unit_tests" --gtest_filter='*FullDisk*' >"$build/diskfull.log" 2>&1; then
        grep -E '^\[ +(OK|FAILED) +\]' "$build/diskfull.log"
        echo "PASS/FAIL diskfull: fetch, download and Save-As on a full disk: PASS"
      else
        cat "$build/diskfull.log"
        echo "PASS/FAIL diskfull: fetch, download and Save-As on a full disk: FAIL"
        status=1
      fi ;;
  esac
done
echo "=== end ($(date -u +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg))"
exit $status
