#!/bin/sh
# Runs a plimo-desktop's self-check with no display and checks what it says.
#   scripts/self-check.sh PROGRAM VERSION
# Prints the self-check's output; fails unless the program exits 0, names VERSION on its first
# line and ends with "ok". Extra environment (LD_LIBRARY_PATH for an unpacked package) is kept.
set -eu
program=$1
version=$2
out=$(env -u DISPLAY -u WAYLAND_DISPLAY PLIMO_SELF_CHECK=1 "$program") || {
  echo "self-check: $program exited with status $?" >&2
  exit 1
}
printf '%s\n' "$out"
[ "$(printf '%s\n' "$out" | head -n 1)" = "Plimo $version" ] || { echo "self-check: not version $version" >&2; exit 1; }
[ "$(printf '%s\n' "$out" | tail -n 1)" = "ok" ] || { echo "self-check: no final ok" >&2; exit 1; }
