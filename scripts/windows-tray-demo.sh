#!/usr/bin/env bash
# Shows the Windows tray demo under Wine on a private Xvfb display and takes a screenshot: a plain
# window, the tray icon in the taskbar of a Wine virtual desktop, and a balloon notification. Then
# runs the suite's case against Wine's real notification area, which needs that display.
# Needs a Windows build (scripts/test-windows.sh); installs xvfb, imagemagick and a Chinese font.
# Usage: scripts/windows-tray-demo.sh [screenshot.png] [display number]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/apt-install-missing.sh xvfb imagemagick fonts-wqy-microhei
out="$PWD/build-windows"
shot="${1:-$out/windows-tray.png}"
display=":${2:-91}"
demo="$out/core/src/platform/windows/windows-tray-demo.exe"
suite="$out/core/tests/platform/windows/plimo_notification_area_tests.exe"

export WINEPREFIX="$out/wine-prefix"
export WINEDEBUG=-all
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb=$!
trap 'wineserver -k || true; kill "$xvfb"' EXIT
export DISPLAY="$display"
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
# Wine's own fonts carry no Chinese: link a system font that has both scripts. The headless suite
# runs on the null display driver; a virtual desktop on the X11 driver is asked for by name below.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null
wineserver -k || true
desktop=/desktop=shell,1280x800,x11

log="$out/windows-tray-demo.log"
wine explorer "$desktop" "$demo" 20 >"$log" 2>&1 &
demo_pid=$!
for _ in $(seq 600); do grep -q '^balloon:' "$log" && break; sleep 0.1; done
cat "$log"
# Wine's notification area opens a balloon two seconds after it is asked for.
sleep 4
import -window root "$shot"
echo "screenshot: $shot"
wait "$demo_pid" || true

wine explorer "$desktop" "$suite" --gtest_filter='SystemNotifyIconShell.*'
