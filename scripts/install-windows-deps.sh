#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows build and its tests need: mingw-w64 with POSIX
# threads (std::thread and std::mutex on winpthreads), Wine to run the tests, GoogleTest's
# sources to build it with the cross compiler, nlohmann/json's headers, and dpkg-dev for the
# one `apt-get source` of the Brotli decoder. Idempotent; needs root (or sudo) for apt-get.
set -euo pipefail

packages=(
  cmake ninja-build ccache
  g++-mingw-w64-x86-64-posix
  wine wine64
  googletest nlohmann-json3-dev brotli
  dpkg-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
