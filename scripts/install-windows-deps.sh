#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows build and its tests need: mingw-w64 with POSIX
# threads (std::thread and std::mutex on winpthreads), Wine to run the tests, GoogleTest's
# sources to build it with the cross compiler, nlohmann/json's headers, zlib built for mingw-w64
# (libspng decompresses with it), and dpkg-dev for the `apt-get source` of the Brotli decoder and
# of libspng.
set -euo pipefail

packages=(
  cmake ninja-build ccache
  g++-mingw-w64-x86-64-posix
  wine wine64
  googletest nlohmann-json3-dev brotli libz-mingw-w64-dev
  dpkg-dev
)

exec "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
