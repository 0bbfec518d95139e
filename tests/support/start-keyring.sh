#!/usr/bin/env bash
# Starts GNOME Keyring's Secret Service on the current session bus, unlocked, its files under
# $XDG_DATA_HOME (else $HOME/.local/share), and returns once the service answers on the bus.
# Meant for a private session with a throwaway home: the password is fixed and public.
set -euo pipefail
# Unlocking with an empty password creates no default collection, and libsecret then has nowhere
# to store an item without asking the user.
printf %s throwaway | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    exit 0
  fi
  sleep 0.1
done
echo "start-keyring: the Secret Service did not appear on the session bus" >&2
exit 1
