#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test (unit and end to end).
# The end-to-end tests make a private network namespace, so this runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh \
    xvfb xauth xdotool x11-utils imagemagick openbox iproute2 util-linux openssl ca-certificates \
    python3 python3-pytest dbus dbus-x11 fonts-dejavu-core \
    desktop-file-utils appstream dpkg-dev file rpm locales
cmake -S . -B build -G Ninja -DOSTREL_BUILD_TESTS=ON
ninja -C build
ctest --test-dir build --output-on-failure --timeout 600
