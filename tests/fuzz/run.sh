#!/usr/bin/env bash
# Builds the fuzz targets with clang in a folder of their own and runs each for a bounded time.
#
#   tests/fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 20); TARGET names such as glob or bridge_message (default: all).
# FUZZ_BUILD names the build folder (default: build-fuzz at the top of the repository);
# FUZZ_RUNS, when set, also ends each target after that many executions.
#
# Each target starts from its committed seeds (tests/fuzz/corpus/<target>) and grows a working
# corpus under the build folder, so the source tree is never written. A crash, a leak, undefined
# behaviour or a broken property leaves its input under <build>/fuzz-artifacts/<target>/ and
# makes the script fail; replay it with <build>/tests/fuzz/fuzz_<target> <file>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-20}
[[ $# -gt 0 ]] && shift

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-14}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_TESTS=ON >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
ninja -C "$build" fuzz_targets

if [[ $# -gt 0 ]]; then
    targets=("$@")
else
    targets=()
    for exe in "$build"/tests/fuzz/fuzz_*; do
        [[ -x $exe && -f $exe ]] && targets+=("${exe##*/fuzz_}")
    done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for target in "${targets[@]}"; do
    exe=$build/tests/fuzz/fuzz_$target
    seeds=$here/corpus/$target
    work=$build/fuzz-corpus/$target
    artifacts=$build/fuzz-artifacts/$target
    log=$build/fuzz-logs/$target.log
    mkdir -p "$work" "$artifacts" "${log%/*}"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=1
             -artifact_prefix="$artifacts/")
    [[ -n ${FUZZ_RUNS:-} ]] && options+=(-runs="$FUZZ_RUNS")
    [[ -f $here/dict/$target.dict ]] && options+=(-dict="$here/dict/$target.dict")
    status=0
    "$exe" "${options[@]}" "$work" "$seeds" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [[ $status -ne 0 ]]; then
        failed+=("$target")
        echo "fuzz_$target: FAILED (status $status) after ${runs:-?} executions; log $log"
        grep -E 'ERROR|property does not hold|runtime error|Test unit written' "$log" \
            | head -20 || true
    else
        echo "fuzz_$target: ${runs:-?} executions in ${seconds} s, no crash"
    fi
done
echo "fuzz: $(( ${#targets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
[[ ${#failed[@]} -eq 0 ]] || { echo "failed: ${failed[*]}"; exit 1; }
