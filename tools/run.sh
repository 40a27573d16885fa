#!/usr/bin/env bash
# Builds the launcher and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DOSTREL_BUILD_TESTS=OFF
ninja -C build-release ostrel
exec build-release/src/ostrel
