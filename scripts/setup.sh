#!/usr/bin/env bash
# Installs every Debian package Velto needs to build, test and run. Safe to run again:
# packages already present are skipped, and nothing is installed when all are there.
set -euo pipefail

packages=(
    # toolchain
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    # core library: QUIC + TLS 1.3, runtime, JSON, input synthesis, the PIN exchange's group
    # and hashes
    libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libasio-dev nlohmann-json3-dev
    libx11-dev libxtst-dev libsodium-dev
    # input on Wayland: the RemoteDesktop portal over D-Bus (sd-bus)
    libsystemd-dev
    # desktop program: Qt 6 Widgets, Network, Svg (its icon plugins too), Test; the Wayland
    # platform plugin for sessions without XWayland
    qt6-base-dev qt6-svg-dev libqt6svg6 qt6-wayland
    # its English translation: lupdate and lrelease, their CMake module; Qt's own texts in
    # Russian (a field's context menu)
    qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
    # tests and benchmarks: GoogleTest/GoogleMock, Google Benchmark, certtool, a private X
    # server, network namespaces
    libgtest-dev libgmock-dev libbenchmark-dev gnutls-bin xvfb xauth x11-utils iproute2
    util-linux
    # portal tests: Debian's real portal frontend on a private bus in front of a stand-in
    # backend written in Python; a headless Wayland compositor for the desktop program
    xdg-desktop-portal dbus-daemon python3-dbus python3-gi weston python3-pyatspi at-spi2-core
    # updater tests and release tooling: a loopback download server, a test CA, signing
    python3 openssl
    # desktop program tests: a window manager, a tray host, pointer and window control,
    # screenshots; a private session bus and AT-SPI to drive the program as a screen reader
    openbox trayer xdotool wmctrl imagemagick dbus at-spi2-core python3-pyatspi
    # installation and the Debian package: validators for the menu entry, the metainfo and the
    # user unit, the package's dependencies (dpkg-shlibdeps) and its check, icon drawing
    desktop-file-utils appstream systemd dpkg-dev file lintian librsvg2-bin
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
