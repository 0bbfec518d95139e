#!/usr/bin/env bash
# Puts the unpacked sources of Debian's brotli source package (the version of the brotli package
# Debian ships for bookworm) in the folder given, for the Windows build, which compiles the
# decoder from them. apt-get reads a private sources list and keeps its indexes in that folder, so
# the machine's apt configuration is neither read for sources nor changed. Does nothing when the
# folder holds them already.
set -euo pipefail
out="$(realpath -m "${1:?usage: fetch-brotli-source.sh FOLDER}")"
[ -f "$out/source/c/include/brotli/decode.h" ] && exit 0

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
(cd "$out/download" && apt-get "${apt_options[@]}" -qq source brotli >/dev/null)
mv "$out/download"/brotli-*/ "$out/source"
rm -rf "$out/download" "$apt_dir"
