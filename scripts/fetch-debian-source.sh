#!/usr/bin/env bash
# Puts the unpacked sources of a Debian source package (the version Debian ships for bookworm) in
# FOLDER/source, for the Windows build, which compiles the C libraries Debian has no mingw-w64
# build of (the Brotli decoder, libspng) from them. apt-get reads a private sources list and keeps
# its indexes in that folder, so the machine's apt configuration is neither read for sources nor
# changed. Does nothing when the folder holds them already.
set -euo pipefail
package="${1:?usage: fetch-debian-source.sh PACKAGE FOLDER}"
out="$(realpath -m "${2:?usage: fetch-debian-source.sh PACKAGE FOLDER}")"
# Moved into place only once complete.
[ -d "$out/source" ] && exit 0

apt_dir="$out/apt"
rm -rf "$out"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$out/download"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=true"
  # The unprivileged _apt user could not write into this folder.
  -o "APT::Sandbox::User=$(id -un)"
)
apt-get "${apt_options[@]}" -qq update
(cd "$out/download" && apt-get "${apt_options[@]}" -qq source "$package" >/dev/null)
mv "$out/download"/"$package"-*/ "$out/source"
rm -rf "$out/download" "$apt_dir"
