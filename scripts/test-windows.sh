#!/usr/bin/env bash
# Builds the Windows core and its suites with mingw-w64 and runs them under Wine with CTest.
# Everything goes under build-windows/: the sources of Brotli's decoder and of libspng, the build, and a Wine prefix
# made once and reused. One wineserver stays up for the whole run (starting one per test process
# would cost seconds each) and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/build-windows"
mkdir -p "$out"

./scripts/install-windows-deps.sh
./scripts/fetch-debian-source.sh brotli "$out/brotli"
./scripts/fetch-debian-source.sh libspng "$out/spng"

export WINEPREFIX="$out/wine-prefix"
export WINEDEBUG=-all
# Wine turns Windows file names into the host's by the locale: without a UTF-8 one (a fresh
# machine or container may set none) no name outside ASCII can be made.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts in a fresh prefix
# No display is needed; an inherited one would only make Wine open windows on it.
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i
fi
# One left running by an earlier run for this prefix is used as it is.
wineserver -p 2>/dev/null || true
trap 'wineserver -k || true' EXIT
# Without a display Wine makes no window at all; its null driver gives windows, menus and the
# notification area's bookkeeping without drawing anything. Read when the session's desktop starts.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
# The session's own services start with the first program; started here, their time does not
# count against the first test listing's allowance.
wine cmd /c exit

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
nice -n 19 cmake -S . -B "$out/core" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMO_WERROR=ON \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DPLIMO_BROTLI_SOURCE_DIR="$out/brotli/source" -DPLIMO_SPNG_SOURCE_DIR="$out/spng/source"
nice -n 19 cmake --build "$out/core"
# A case that crashes under Wine starts its debugger, which waits for nobody: the limit turns that
# into a failure instead of a run that never ends.
ctest --test-dir "$out/core" --output-on-failure -j2 --timeout 300
