#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test (unit and end to end).
# The end-to-end tests make a private network namespace, so this runs as root.
# Every stage runs even when an earlier one failed (a stage that needs a failed build is
# skipped); the command ends with a summary of the stages and fails when any did not pass.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stages.sh

# What building and running need, and on top the test and benchmark libraries and the tools the
# tests run.
packages() {
    tools/install-deps.sh \
        libgtest-dev libgmock-dev libbenchmark-dev \
        xvfb xauth xdotool x11-utils imagemagick openbox iproute2 util-linux openssl \
        ca-certificates python3 python3-pytest dbus dbus-x11 fonts-dejavu-core \
        desktop-file-utils appstream dpkg-dev file rpm lintian locales clang-14 libclang-rt-14-dev
}

build() {
    cmake -S . -B build -G Ninja -DOSTREL_BUILD_TESTS=ON && ninja -C build
}

tests() {
    ctest --test-dir build --output-on-failure --timeout 600
}

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, with leak checks.
sanitizer_build() {
    cmake -S . -B build-sanitize -G Ninja -DOSTREL_BUILD_TESTS=ON -DOSTREL_BUILD_BENCHMARKS=OFF \
        -DOSTREL_SANITIZE=ON && ninja -C build-sanitize unit_tests
}

sanitizer_tests() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS=suppressions="$PWD/tests/sanitizers/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-sanitize -L unit -j"$(nproc)" --output-on-failure --timeout 600
}

# Every fuzz target for a short, bounded time (clang, in a build folder of its own).
fuzzing() {
    tests/fuzz/run.sh 20
}

stage packages -- packages
stage build -- build
stage tests --after build -- tests
stage "sanitizer build" -- sanitizer_build
stage "sanitizer tests" --after "sanitizer build" -- sanitizer_tests
stage fuzzing -- fuzzing
stages_summary
