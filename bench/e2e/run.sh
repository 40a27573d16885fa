#!/bin/bash
# bench/e2e/run.sh [build-dir] [measure.py options...]
#
# Times the launcher against a bare WebKitGTK program in the end-to-end test sandbox (private
# network with the HTTPS stand-in, Xvfb, session bus; needs root) and prints medians and the
# ratios launcher / bare. The build folder (default: build) must hold the bench targets:
#
#   cmake -S . -B build -G Ninja && ninja -C build ostrel-bench-launcher ostrel-bench-bare
#   sudo bench/e2e/run.sh build --runs 10 --json /tmp/e2e-bench.json
#
# Options: see `bench/e2e/measure.py --help` (runs, stand-in mode, calls, settle time, ...).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=build
if [[ $# -gt 0 && "$1" != -* ]]; then
    build=$1
    shift
fi
[[ "$build" = /* ]] || build="$root/$build"
envfile="$build/bench/e2e.env"
[[ -f "$envfile" ]] || { echo "run.sh: $envfile is missing: configure $build with the benchmarks on" >&2; exit 2; }
# shellcheck disable=SC1090
source "$envfile"
for program in "$BENCH_LAUNCHER" "$BENCH_BARE"; do
    [[ -x "$program" ]] || { echo "run.sh: $program is not built (ninja -C $build $(basename "$program"))" >&2; exit 2; }
done
[[ -f "$BENCH_PAGE" ]] || { echo "run.sh: the start page $BENCH_PAGE is missing" >&2; exit 2; }
exec "$root/tests/e2e/sandbox.sh" /usr/bin/python3 "$here/measure.py" \
    --launcher "$BENCH_LAUNCHER" --bare "$BENCH_BARE" --page "$BENCH_PAGE" "$@"
