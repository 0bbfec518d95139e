#!/usr/bin/env bash
# The private desktop session of an end-to-end run. The harness starts it inside dbus-run-session
# with HOME and the XDG folders already pointing at the run's temporary folder; it starts the
# services a desktop offers on the session bus, then becomes the program given as arguments.
set -euo pipefail
support=$(cd "$(dirname "$0")/../../support" && pwd)

# --- Secret Service: GNOME Keyring, unlocked, its keyrings under $XDG_DATA_HOME.
"$support/start-keyring.sh"

exec "$@"
