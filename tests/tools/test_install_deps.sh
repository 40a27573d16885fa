#!/usr/bin/env bash
# tools/install-deps.sh while another apt holds one of its locks: it waits for the lock and then
# installs, showing apt's own output as it goes. The locks are taken as apt and dpkg take them
# (fcntl record locks) and held for a few seconds.
#
# Runs the real script, so it needs root, apt-get and the network (it updates the package
# lists); installs nothing new where the building packages are already there. Exits 77 (skipped)
# when not root or without python3 to hold the locks. One line per case: PASS or FAIL.
set -uo pipefail
script=$(cd "$(dirname "$0")/../../tools" && pwd)/install-deps.sh
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v python3 >/dev/null; then
    echo "SKIP: needs root, apt-get and python3"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/test-install-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
hold_seconds=8

# hold <lock file>: holds the lock in the background until $hold_seconds have passed; returns
# once it is held.
hold() {
    rm -f "$work/held"
    python3 -c '
import fcntl, sys, time
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(float(sys.argv[3]))' "$1" "$work/held" "$hold_seconds" &
    holder=$!
    for _ in $(seq 1 100); do [ -e "$work/held" ] && return 0; sleep 0.1; done
    return 1
}

# case <name> <lock file> <what the output must show that it waited>
case_() {
    local name=$1 lock=$2 waited=$3 status=0 problems=()
    if ! hold "$lock"; then
        echo "FAIL: $name: could not take $lock for the test"
        failures=$((failures + 1))
        return
    fi
    "$script" >"$work/out" 2>&1 || status=$?
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    [ "$status" -eq 0 ] || problems+=("status $status")
    grep -qF "$waited" "$work/out" || problems+=("no \"$waited\"")
    # apt's progress, which a first install needs to show that it is not stuck.
    grep -q '^Reading package lists' "$work/out" || problems+=("apt's progress hidden")
    if [ ${#problems[@]} -eq 0 ]; then
        echo "PASS: $name"
    else
        echo "FAIL: $name: ${problems[*]}"
        sed 's/^/    | /' "$work/out" | tail -n 20
        failures=$((failures + 1))
    fi
}

case_ "waits for dpkg's lock, then installs" /var/lib/dpkg/lock-frontend \
    "Waiting for cache lock"
case_ "waits for the package lists' lock, then updates and installs" /var/lib/apt/lists/lock \
    "another apt is updating the package lists"

[ "$failures" -eq 0 ]
