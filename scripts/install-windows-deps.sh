#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows build and its tests need: mingw-w64 with POSIX
# threads (std::thread and std::mutex on winpthreads), Wine to run the tests, GoogleTest's
# sources to build it with the cross compiler, nlohmann/json's headers, zlib built for mingw-w64
# (libspng decompresses with it), dpkg-dev for the `apt-get source` of the Brotli decoder and of
# libspng, and the native compiler with OpenSSL and GnuTLS for the test servers the HTTP client
# cases reach from Wine.
set -euo pipefail

packages=(
  cmake ninja-build ccache
  g++-mingw-w64-x86-64-posix
  wine wine64
  googletest nlohmann-json3-dev brotli libz-mingw-w64-dev
  dpkg-dev
  g++ pkg-config libssl-dev libgnutls28-dev
)

exec "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
