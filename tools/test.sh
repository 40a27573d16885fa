#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test (unit and end to end).
# The end-to-end tests make a private network namespace, so this runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh \
    xvfb xauth xdotool x11-utils imagemagick openbox iproute2 util-linux openssl ca-certificates \
    python3 python3-pytest dbus dbus-x11 fonts-dejavu-core \
    desktop-file-utils appstream dpkg-dev file rpm locales clang-14 libclang-rt-14-dev
cmake -S . -B build -G Ninja -DOSTREL_BUILD_TESTS=ON
ninja -C build
ctest --test-dir build --output-on-failure --timeout 600

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, with leak checks.
cmake -S . -B build-sanitize -G Ninja -DOSTREL_BUILD_TESTS=ON -DOSTREL_BUILD_BENCHMARKS=OFF \
    -DOSTREL_SANITIZE=ON
ninja -C build-sanitize unit_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/sanitizers/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize -L unit -j"$(nproc)" --output-on-failure --timeout 600

# Every fuzz target for a short, bounded time (clang, in a build folder of its own).
tests/fuzz/run.sh 20
