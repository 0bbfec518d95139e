#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program for the demo web app and runs it on it:
# the demo's HTTPS server (demo/server.mjs) runs in the background for as long as the program does.
# PLIMO_DEMO_PORT chooses the server's port (47180 by default); the home URL is built in, so
# another port makes a new build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${PLIMO_DEMO_PORT:-47180}
build=$root/build-demo

./scripts/install-deps.sh
./scripts/make-certs.sh "$build/certs"

# The server starts before the build, so that a port in use ends the run at once. Only the server's
# own word that it listens counts: a port that answers may be another program's, on which the
# program would wait for ever.
log=$build/demo-server.log
node demo/server.mjs --port "$port" --certs "$build/certs" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
listening() { grep -q '^demo server: listening' "$log"; }
for _ in $(seq 600); do
  if listening || ! kill -0 "$server" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! listening; then
  echo "the demo server does not listen on port $port (PLIMO_DEMO_PORT chooses another port; the" \
    "home URL is built in, so that makes a new build):" >&2
  cat "$log" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLIMO_HOME_URL="https://localhost:$port/app" \
  -DPLIMO_EXTRA_CA_FILE="$build/certs/trust.pem"
cmake --build "$build" --target plimo-desktop
echo "demo web app: https://localhost:$port/app (server log: $log)"

app_id=$(sed -n 's/^PLIMO_APP_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "diagnostics: ${XDG_DATA_HOME:-$HOME/.local/share}/$app_id/logs/diag.txt"

program=$build/plimo-desktop
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running on a virtual X server" \
    "(xvfb-run) in a private session bus; nothing will be visible. Stop it with Ctrl-C."
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$program"
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]; then
  echo "no session bus: running in a private one (dbus-run-session)"
  dbus-run-session -- "$program"
else
  "$program"
fi
