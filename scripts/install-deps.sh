#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need. Idempotent: does
# nothing when they are all present. Needs root (or sudo) for apt-get.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # the test command's builds share objects through it
  ccache
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev
  # PNG checks of clipboard images; the clipboard programs for X11 and Wayland
  libspng-dev xclip wl-clipboard
  nodejs python3
  # desktop backend
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # secure storage: libsecret, and the keyring the tests run it against
  libsecret-1-dev gnome-keyring
  # end-to-end tests and the demo: a display, a private session bus, fonts with Chinese, screenshots,
  # windows' properties (xprop), certificates for the local HTTPS servers
  xvfb xauth dbus dbus-x11 fonts-droid-fallback imagemagick x11-apps x11-utils xdotool openssl
  # the tests' notification server is started and clicked with gdbus
  libglib2.0-bin
  # the end-to-end tests under Wayland: a headless compositor with a seat and xdg-activation
  # (sway; its own package brings no Xwayland) and its screenshots
  sway grim
  # the tests' own Wayland clients: an activation token and a virtual keyboard
  libwayland-dev wayland-protocols libxkbcommon-dev
  # the WebDriver tests: the engine's own driver, which starts and drives the automation build
  webkit2gtk-driver
  # media in the web view (H.264, AAC, MP3) and the HTTPS listener that serves cached media
  gstreamer1.0-libav gstreamer1.0-plugins-good libsoup-3.0-dev libssl-dev curl
  # the listener's certificate is made with GnuTLS, which its TLS backend loads anyway
  libgnutls28-dev
  # end-to-end tests of cached media: gst-launch-1.0 makes the test videos
  gstreamer1.0-tools
  # the Debian package and its checks: the library dependencies (dpkg-shlibdeps, which reads the
  # program with `file`), the desktop entry, the AppStream metainfo and lintian
  dpkg-dev file desktop-file-utils appstream lintian
  # the fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang-14 libclang-rt-14-dev
)

# Node.js may come from elsewhere than Debian; any node of version 18 or later will do.
if command -v node >/dev/null && node -e 'process.exit(+process.versions.node.split(".")[0] >= 18 ? 0 : 1)'; then
  packages=("${packages[@]/nodejs/}")
  packages=($(printf '%s\n' "${packages[@]}" | grep -v '^$' || true))
fi
# The kit check installs TypeScript with npm, which Debian ships apart from its nodejs; a Node.js
# from elsewhere usually brings its own.
command -v npm >/dev/null || packages+=(npm)
exec "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
