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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLIMO_HOME_URL="https://localhost:$port/app" \
  -DPLIMO_EXTRA_CA_FILE="$build/certs/trust.pem"
cmake --build "$build" --target plimo-desktop

node demo/server.mjs --port "$port" --certs "$build/certs" >"$build/demo-server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$server" 2>/dev/null; then
  echo "the demo server did not start:" >&2
  cat "$build/demo-server.log" >&2
  exit 1
fi
echo "demo web app: https://localhost:$port/app (server log: $build/demo-server.log)"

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
