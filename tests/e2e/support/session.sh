#!/usr/bin/env bash
# The private desktop session of an end-to-end run. The harness starts it inside dbus-run-session
# with HOME and the XDG folders already pointing at the run's temporary folder; it starts the
# services a desktop offers on the session bus, then becomes the program given as arguments.
set -euo pipefail
support=$(cd "$(dirname "$0")/../../support" && pwd)

# --- Secret Service: GNOME Keyring, unlocked, its keyrings under $XDG_DATA_HOME.
"$support/start-keyring.sh"

# --- Notifications: the tests' own server, which records what it is asked in
# PLIMO_E2E_NOTIFY_RECORD and clicks a notification when asked (see tests/platform/linux/notification_test_server.cpp).
if [ -n "${PLIMO_E2E_NOTIFICATION_SERVER:-}" ]; then
  "$PLIMO_E2E_NOTIFICATION_SERVER" --record "$PLIMO_E2E_NOTIFY_RECORD" --caps body,body-markup,actions >/dev/null &
  gdbus wait --session --timeout 30 org.freedesktop.Notifications
fi

exec "$@"
