#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the launcher need.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run as root (sudo)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
    g++ cmake ninja-build pkg-config \
    libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    xdg-utils \
    "$@" >/dev/null
