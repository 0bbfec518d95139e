#!/usr/bin/env bash
# Runs a command in a private D-Bus session with an unlocked keyring of its own, HOME and the XDG
# folders in a temporary folder that is removed afterwards. The keyring ends with the session.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != "--in-session" ]; then
  # With no display the keyring's unlock prompt cannot show, so a locked keyring stays locked
  # instead of waiting for someone to type.
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- "$0" --in-session "$@"
fi
shift
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
  XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$here/start-keyring.sh"
status=0
"$@" || status=$?
exit $status
