#!/usr/bin/env bash
# Makes the Debian package from a finished desktop build (build/ unless a folder is given) and
# checks it: what it installs, the desktop entry and the AppStream metainfo validated, every
# library the program links provided by a package it depends on, that it cannot let WebDriver in,
# the program's self-check run from the package unpacked into a throwaway root, and lintian's
# findings (errors and warnings fail; README's packagers' section explains the informational ones).
# The package is left in <build>/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)

fail() {
  echo "check-package: $*" >&2
  exit 1
}
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
app_id=$(setting PLIMO_APP_ID)
version=$(setting CMAKE_PROJECT_VERSION)
[ -n "$app_id" ] && [ -n "$version" ] || fail "$build is not a configured build folder"

# Nothing to build after the main build; the package is made from what it holds.
cmake --build "$build" --target plimo-desktop plimo-packaging-files >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null) || fail "cpack failed (see $build/package)"
deb=$(ls "$build"/package/plimo-desktop_"$version"_*.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unpacked=$work/root
dpkg-deb -x "$deb" "$unpacked"

hicolor=usr/share/icons/hicolor
# The invoke channel's web-process extension, in the package's private library folder, where the
# program looks for it relative to its own location.
extension=usr/lib/x86_64-linux-gnu/plimo-desktop/web-extensions/libplimo-invoke.so
expected=(
  usr/bin/plimo-desktop
  "$extension"
  "usr/share/applications/$app_id.desktop"
  "usr/share/metainfo/$app_id.metainfo.xml"
  usr/share/man/man1/plimo-desktop.1.gz
  usr/share/doc/plimo-desktop/copyright
  usr/share/doc/plimo-desktop/changelog.gz
  "$hicolor/scalable/apps/$app_id.svg"
)
for size in 16 24 32 48 64 128 256 512; do expected+=("$hicolor/${size}x$size/apps/$app_id.png"); done
for size in 48 64 128 256; do expected+=("$hicolor/${size}x$size/apps/$app_id-toast.png"); done
for file in "${expected[@]}"; do
  [ -f "$unpacked/$file" ] || fail "the package lacks /$file"
done
[ "$(ls "$(dirname "$unpacked/$extension")")" = "$(basename "$extension")" ] ||
  fail "the extension's folder holds more than the extension: WebKit would load all of it"
cmp -s "$unpacked/$hicolor/128x128/apps/$app_id-toast.png" web-assets/icons/toast-icon.png ||
  fail "the toast artwork is not the one the program carries"

desktop-file-validate "$unpacked/usr/share/applications/$app_id.desktop" || fail "desktop entry"
grep -qx "Icon=$app_id" "$unpacked/usr/share/applications/$app_id.desktop" || fail "the desktop entry's icon"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/$app_id.metainfo.xml" || fail "metainfo"
# What a software centre shows beyond the name: validation passes without any of it.
python3 - "$unpacked/usr/share/metainfo/$app_id.metainfo.xml" "$version" <<'PY' || fail "metainfo"
import sys
import xml.etree.ElementTree as ET
component = ET.parse(sys.argv[1]).getroot()
version = sys.argv[2]
lang = "{http://www.w3.org/XML/1998/namespace}lang"
missing = [what for what, path in [
    ("a screenshot", "screenshots/screenshot/image"),
    ("a zh-CN description", f"description/p[@{lang}='zh-CN']"),
    (f"release notes of {version}", f"releases/release[@version='{version}']/description/p"),
] if component.find(path) is None]
if missing:
    sys.exit("the metainfo lacks " + ", ".join(missing))
PY
echo "desktop entry and metainfo: valid"

# Every library the program and its extension name must come from a package it depends on.
program=$unpacked/usr/bin/plimo-desktop
depends=$(dpkg-deb --field "$deb" Depends)
for binary in "$program" "$unpacked/$extension"; do
  ldd "$binary" | grep -q 'not found' && fail "unresolved libraries: $(ldd "$binary" | grep 'not found')"
done
# The packages Depends names, alternatives included, one a line.
depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g')
needed=$(objdump -p "$program" "$unpacked/$extension" | awk '$1 == "NEEDED" { print $2 }' | sort -u)
# One look-up for all: lines "package:arch: /path/library", the native architecture's first.
owners=$(dpkg -S $(sed 's|^|*/|' <<<"$needed") 2>/dev/null | grep -v -- '-i386:\|lib32' || true)
for library in $needed; do
  owner=$(awk -v lib="$library" '{ n = split($NF, p, "/"); if (p[n] == lib) { sub(/:.*/, "", $1); print $1; exit } }' <<<"$owners")
  [ -n "$owner" ] || fail "no installed package holds $library"
  grep -qxF "$owner" <<<"$depended" || fail "$library comes from $owner, which Depends lacks"
done
echo "libraries: every one the program and its extension link is in Depends"

# Spell checking finds its dictionaries through enchant's hunspell provider, and the location
# comes from GeoClue: neither is a library the program links.
recommends=$(dpkg-deb --field "$deb" Recommends)
grep -qE '(^|[ ,|])hunspell-' <<<"$recommends" || fail "Recommends names no hunspell dictionary: $recommends"
grep -qE '(^|[ ,|])geoclue-2\.0($|[ ,|])' <<<"$recommends" || fail "Recommends lacks geoclue-2.0: $recommends"
echo "recommends: a hunspell dictionary and geoclue-2.0"

# No developer build in a package: such a program calls WebKit's inspector and developer extras,
# carries the console relay and reads PLIMO_DEV_HOME_URL, and its identifier ends in ".dev".
developer_calls=$(objdump -T "$program" | grep -oE 'webkit_(web_inspector_show|settings_set_enable_developer_extras)' || true)
[ -z "$developer_calls" ] || fail "the program is a developer build: it calls $(tr '\n' ' ' <<<"$developer_calls")"
grep -qaE 'PLIMO_DEV_HOME_URL|plimoDeveloperConsole' "$program" && fail "the program is a developer build: it carries the developer tools"
PLIMO_SELF_CHECK=1 "$program" | grep -qxF "app identifier: $app_id" || fail "the program's app identifier is not $app_id"
echo "developer tools: none in the program"
# No WebDriver may drive the installed program.
"$root/scripts/check-no-automation.sh" "$program" || fail "the packaged program allows automation"

# The installed program, its own self-check, with the package's files first on the library path.
LD_LIBRARY_PATH="$unpacked/usr/lib/x86_64-linux-gnu:$unpacked/usr/lib" \
  "$root/scripts/self-check.sh" "$program" "$version" || fail "self-check of the installed program"

echo "lintian:"
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" || fail "lintian"
echo "check-package: ok"
