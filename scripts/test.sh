#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds with warnings as errors and runs the whole test suite:
# the unit and script tests in build/, the core's suites again under AddressSanitizer + UBSan in
# build-asan/, then the end-to-end tests of the real program in build-e2e/, a build whose home URL
# names the tests' own HTTPS server (port PLIMO_E2E_PORT, 47181 by default). Arguments go to the
# first ctest run. Fails when any run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
e2e_port=${PLIMO_E2E_PORT:-47181}
./scripts/install-deps.sh

status=0
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMO_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 600 "$@" || status=1

# The core under AddressSanitizer + UBSan: teardown order, threads and buffers that a plain run
# cannot see. The desktop backend is left out; the end-to-end tests cover it.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMO_WERROR=ON \
  -DPLIMO_SANITIZE_ADDRESS=ON -DPLIMO_DESKTOP=OFF
cmake --build build-asan --target plimo_unit_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --timeout 900 --tests-regex '\.' \
  || status=1

./scripts/make-certs.sh "$root/build-e2e/certs"
cmake -S . -B build-e2e -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMO_WERROR=ON -DPLIMO_E2E=ON \
  -DPLIMO_HOME_URL="https://localhost:$e2e_port/app" \
  -DPLIMO_EXTRA_CA_FILE="$root/build-e2e/certs/trust.pem"
# Only the program: this build's unit tests are the same as build/'s and are not run here.
cmake --build build-e2e --target plimo-desktop e2e-close-request notification-test-server
ctest --test-dir build-e2e --output-on-failure --tests-regex '^e2e_' || status=1
exit $status
