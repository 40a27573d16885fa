#!/usr/bin/env bash
# tools/install-deps.sh while another apt holds one of its locks: it waits for the lock and then
# installs, showing apt's own output as it goes. The locks are taken as apt and dpkg take them
# (fcntl record locks) and held for a few seconds.
#
# Runs the real script, so it needs root, apt-get and the network (it updates the package
# lists); installs nothing new where the building packages are already there. Exits 77 (skipped)
# when not root or without python3 to hold the locks. One line per case: PASS or FAIL.
#
# First, against a stand-in apt-get (first on PATH) whose update fails as a held lock makes it
# fail: what the script shows while it waits, and that one bound covers every wait.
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

# The stand-in apt-get: records its arguments; "update" fails as apt's does while another apt
# holds the package lists' lock, as many times as the file "locked" says ("always": for ever).
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_APT/calls"
if [[ " $* " == *" update "* ]]; then
    locked=$(cat "$FAKE_APT/locked")
    if [ "$locked" = always ] || [ "$locked" -gt 0 ]; then
        [ "$locked" = always ] || echo $((locked - 1)) >"$FAKE_APT/locked"
        echo "Reading package lists..."
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
        echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
        exit 100
    fi
fi
echo "Reading package lists... Done"
FAKE
chmod +x "$work/bin/apt-get"

# fake <name> <times the lists are locked> <bound, s> <expected status: 0 or "failure">
#      [<text the output must show> | !<text it must not show> | @<what apt-get must be asked>
#       | !@<what it must not be asked> ...]
fake() {
    local name=$1 locked=$2 bound=$3 expected=$4 status=0 problems=() want
    shift 4
    rm -f "$work/calls"
    echo "$locked" >"$work/locked"
    FAKE_APT=$work PATH="$work/bin:$PATH" INSTALL_DEPS_WAIT_SECONDS=$bound \
        "$script" >"$work/out" 2>&1 || status=$?
    if [ "$expected" = 0 ]; then
        [ "$status" -eq 0 ] || problems+=("status $status")
    else
        [ "$status" -ne 0 ] || problems+=("status 0")
    fi
    for want in "$@"; do
        case $want in
            !@*) ! grep -qE -- "${want#!@}" "$work/calls" || problems+=("apt-get asked \"${want#!@}\"") ;;
            !*) ! grep -qF -- "${want#!}" "$work/out" || problems+=("shows \"${want#!}\"") ;;
            @*) grep -qE -- "${want#@}" "$work/calls" || problems+=("apt-get not asked \"${want#@}\"") ;;
            *) grep -qF -- "$want" "$work/out" || problems+=("no \"$want\"") ;;
        esac
    done
    if [ ${#problems[@]} -eq 0 ]; then
        echo "PASS: $name"
    else
        echo "FAIL: $name: ${problems[*]}"
        sed 's/^/    | /' "$work/out" | tail -n 20
        sed 's/^/    apt-get /' "$work/calls" 2>/dev/null | tail -n 10
        failures=$((failures + 1))
    fi
}

fake "says that it waits for the package lists' lock, not apt's lock error, then installs" \
    2 600 0 \
    "another apt is updating the package lists (held by process 4242 (apt-get)); waiting for it" \
    "!Could not get lock" "!Unable to lock" "@^-o DPkg::Lock::Timeout=[0-9]+ install -y"
# 5 s of the 8 went to the lists' lock: dpkg's lock may take what is left, no more.
fake "one bound for every lock it waits for" 1 8 0 \
    "@^-o DPkg::Lock::Timeout=8 update" "@^-o DPkg::Lock::Timeout=[0-3] install -y"
fake "gives up at the bound and then shows apt's error" always 3 failure \
    "gave up after waiting 3 s for another apt" "E: Could not get lock" "!@install"

case_ "waits for dpkg's lock, then installs" /var/lib/dpkg/lock-frontend \
    "Waiting for cache lock"
case_ "waits for the package lists' lock, then updates and installs" /var/lib/apt/lists/lock \
    "another apt is updating the package lists"

[ "$failures" -eq 0 ]
