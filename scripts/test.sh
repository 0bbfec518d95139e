#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds with warnings as errors and runs the whole test suite:
# the unit and script tests in build/ (its Node.js tests twice: on this machine's node and on
# Debian's own), the core's suites again under AddressSanitizer + UBSan in build-asan/ and under
# ThreadSanitizer in build-tsan/, then the end-to-end tests of the real program in build-e2e/ (on Xvfb and under Wayland), a
# build whose home URL names the tests' own HTTPS server (port PLIMO_E2E_PORT, 47181 by default).
# Arguments go to the first ctest run. Fails when any run fails; ends with the time each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
e2e_port=${PLIMO_E2E_PORT:-47181}
jobs=$(nproc)

timings=()
# Runs a phase and notes its wall time; its status is the command's.
phase() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  timings+=("$(printf '%-22s %5d s' "$name" $((SECONDS - start)))")
  return $status
}

phase "install packages" ./scripts/install-deps.sh

# The builds go through ccache: build-e2e/ differs from build/ only in its deployment settings, so
# it compiles two files and takes everything else from build/. Paths are hashed relative to the
# repository and the build folder is left out, so that sharing works; the cache itself is the
# user's (CCACHE_DIR), which makes a second run on the same machine cheap too.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
# Line tables are all the tests' stack traces and the sanitizers' reports need; full debug
# information would double the compile time. The sanitizer builds are optimized a step less,
# which halves their compile time again and keeps their reports exact.
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMO_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
plain=("${common[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
sanitized=("${common[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DPLIMO_DESKTOP=OFF)

status=0
phase "configure build" cmake -S . -B build "${plain[@]}"
phase "build build" cmake --build build
# The tests run two at a time: each waits on its own loopback servers, threads and disk, and none
# measures time against another's.
phase "ctest build" ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" "$@" || status=1
# The Node.js test runs once more on the Node.js of Debian 12's own archive: a newer node on this
# machine would hide the use of an API that a fresh Debian 12 does not have.
phase "debian node" ./scripts/test-debian-node.sh build || status=1
# The Debian package made from build/ and checked; the web app's kit type-checked, packed and
# built into its example app from the tarball.
phase "package" ./scripts/check-package.sh build || status=1
phase "kit" ./scripts/check-kit.sh || status=1

# The core under AddressSanitizer + UBSan, then under ThreadSanitizer: teardown order, threads and
# buffers that a plain run cannot see. The desktop backend is left out; the end-to-end tests cover
# it. Only the suites' program is built.
phase "configure asan" cmake -S . -B build-asan "${sanitized[@]}" -DPLIMO_SANITIZE_ADDRESS=ON
phase "build asan" cmake --build build-asan --target plimo_unit_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  phase "ctest asan" ctest --test-dir build-asan --output-on-failure --timeout 900 -j "$jobs" --tests-regex '\.' \
  || status=1

phase "configure tsan" cmake -S . -B build-tsan "${sanitized[@]}" -DPLIMO_SANITIZE_THREAD=ON
phase "build tsan" cmake --build build-tsan --target plimo_unit_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  phase "ctest tsan" ctest --test-dir build-tsan --output-on-failure --timeout 900 -j "$jobs" --tests-regex '\.' \
  || status=1

# Every fuzz target for a short while, starting from its committed corpus.
phase "fuzz smoke" ./scripts/fuzz.sh --smoke || status=1

./scripts/make-certs.sh "$root/build-e2e/certs"
phase "configure e2e" cmake -S . -B build-e2e "${plain[@]}" -DPLIMO_E2E=ON \
  -DPLIMO_HOME_URL="https://localhost:$e2e_port/app" \
  -DPLIMO_EXTRA_CA_FILE="$root/build-e2e/certs/trust.pem"
# Only the programs: this build's unit tests are the same as build/'s and are not run here.
phase "build e2e" cmake --build build-e2e --target plimo-desktop plimo-desktop-system-trust plimo-desktop-developer \
  plimo-desktop-automation e2e-close-request e2e-xembed-tray e2e-status-notifier-watcher notification-test-server \
  e2e-activation-token e2e-virtual-keyboard e2e-virtual-pointer
# The WebDriver tests' client, at the versions its lockfile pins.
phase "webdriver client" npm ci --prefix tests/e2e/webdriver-client --no-audit --no-fund --loglevel=error || status=1
# Every file twice: on Xvfb, then under a headless Wayland compositor (e2e_wayland_*).
phase "ctest e2e x11" ctest --test-dir build-e2e --output-on-failure --tests-regex '^e2e_' \
  --exclude-regex '^e2e_wayland_' || status=1
phase "ctest e2e wayland" ctest --test-dir build-e2e --output-on-failure --tests-regex '^e2e_wayland_' || status=1

# The portable core and the Win32 backends, cross-built with mingw-w64 and run under Wine.
phase "windows" ./scripts/test-windows.sh || status=1

printf '%s\n' "time per phase:" "${timings[@]}" "total                  $SECONDS s"
exit $status
