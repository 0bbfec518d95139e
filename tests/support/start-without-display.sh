#!/bin/sh
# Starts PROGRAM where it can open no display and checks that it stops with the start-up failure
# message and a failure status:
#   tests/support/start-without-display.sh PROGRAM
# once with no display named at all, once with an X display nobody serves.
set -u
program=$1
failed=0

expect() {
  what=$1
  expected=$2
  shift 2
  err=$("$@" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "$what: exited with status 0" >&2
    failed=1
  fi
  if [ "$err" != "$expected" ]; then
    printf '%s: standard error is\n%s\nnot\n%s\n' "$what" "$err" "$expected" >&2
    failed=1
  fi
}

expect "no display" "Plimo 桌面壳起不来: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)" \
  env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND "$program"
# A display number no X server here uses: its socket is absent.
unused=:4093
[ ! -e /tmp/.X11-unix/X4093 ] || { echo "display $unused is in use here" >&2; exit 1; }
expect "unserved display" "Plimo 桌面壳起不来: cannot open the X display $unused" \
  env -u WAYLAND_DISPLAY -u GDK_BACKEND DISPLAY=$unused "$program"
exit $failed
