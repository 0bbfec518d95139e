#!/bin/sh
# Runs inside the program's private session bus (dbus-run-session): starts the desktop services a
# session offers the program, waits until each answers on the bus, then becomes the program.
# Usage: session.sh PROGRAM [ARGS...]
set -eu

# The notification server of the tests: records what it is asked in PLIMO_E2E_NOTIFY_RECORD and
# clicks a notification when asked (see tests/platform/linux/notification_test_server.cpp).
if [ -n "${PLIMO_E2E_NOTIFICATION_SERVER:-}" ]; then
  "$PLIMO_E2E_NOTIFICATION_SERVER" --record "$PLIMO_E2E_NOTIFY_RECORD" --caps body,body-markup,actions >/dev/null &
  gdbus wait --session --timeout 30 org.freedesktop.Notifications
fi

exec "$@"
