#!/usr/bin/env bash
# tools/install-deps.sh while another apt holds one of its locks: it waits for the lock, saying so
# in a line of its own and never with apt's lock lines, and then installs, showing apt's own output
# as it goes. The locks are taken as apt and dpkg take them (fcntl record locks) and held for a
# few seconds.
#
# Runs the real script, so it needs root, apt-get and the network (it updates the package
# lists); installs nothing new where the building packages are already there. Exits 77 (skipped)
# when not root or without python3 to hold the locks. One line per case: PASS or FAIL.
#
# First, against a stand-in apt-get (first on PATH) that meets locks as apt-get does: an update
# fails at once while the package lists' lock is held; an install waits for dpkg's lock as long as
# DPkg::Lock::Timeout allows, printing a line a second, and fails at once with a timeout of 0:
# what the script shows while it waits, and that one bound covers every wait.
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
    local name=$1 lock=$2 waited=$3 status=0 problems=() lines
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
    # apt's own lock lines: "Waiting for cache lock: Could not get lock ..." once a second while
    # apt waits, "E: Could not get lock ..." when it does not.
    lines=$(grep -c -e 'Could not get lock' -e 'Unable to acquire' -e 'Unable to lock' "$work/out")
    [ "$lines" -eq 0 ] || problems+=("$lines lines of apt's about the lock")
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
# holds the package lists' lock, as many times as the file "locked" says ("always": for ever);
# "install" meets dpkg's lock until the time (in seconds since the epoch) that the file
# "dpkg-until" says ("always": for ever).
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
elif [[ " $* " == *" install "* ]]; then
    until=$(cat "$FAKE_APT/dpkg-until")
    timeout=$(sed -n 's/.*DPkg::Lock::Timeout=\([0-9]*\).*/\1/p' <<<"$*")
    timeout=${timeout:-0}
    while [ "$until" = always ] || [ "$(date +%s)" -lt "$until" ]; do
        if [ "$timeout" -le 0 ]; then
            echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4343 (apt)" >&2
            echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
            exit 100
        fi
        echo "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4343 (apt)..."
        sleep 1
        timeout=$((timeout - 1))
    done
fi
echo "Reading package lists... Done"
FAKE
chmod +x "$work/bin/apt-get"

# fake <name> <times the lists are locked> <seconds dpkg's lock is held, or "always"> <bound, s>
#      <expected status: 0 or "failure">
#      [<text the output must show> | !<text it must not show> | @<what apt-get must be asked>
#       | !@<what it must not be asked> | <<seconds: the run must end in less> ...]
fake() {
    local name=$1 locked=$2 dpkg=$3 bound=$4 expected=$5 status=0 problems=() want start took
    shift 5
    rm -f "$work/calls"
    echo "$locked" >"$work/locked"
    if [ "$dpkg" = always ]; then
        echo always >"$work/dpkg-until"
    else
        echo $(($(date +%s) + dpkg)) >"$work/dpkg-until"
    fi
    start=$SECONDS
    FAKE_APT=$work PATH="$work/bin:$PATH" INSTALL_DEPS_WAIT_SECONDS=$bound \
        "$script" >"$work/out" 2>&1 || status=$?
    took=$((SECONDS - start))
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
            \<*) [ "$took" -lt "${want#<}" ] || problems+=("took $took s") ;;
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
    2 0 600 0 \
    "another apt is updating the package lists (/var/lib/apt/lists/lock, held by process 4242 (apt-get)); waiting for it" \
    "!Could not get lock" "!Unable to lock" "@^-o DPkg::Lock::Timeout=[0-9]+ install -y"
fake "says that it waits for dpkg's lock, not apt's lock lines, then installs" 0 3 600 0 \
    "another apt or dpkg is installing or removing packages (/var/lib/dpkg/lock-frontend, held by process 4343 (apt)); waiting for it" \
    "!Waiting for cache lock" "!Could not get lock" "!Unable to acquire" "@ install -y"
# 2 s of the 5 go to the lists' lock: dpkg's lock may take what is left, no more.
fake "one bound for every lock it waits for" 2 always 5 failure \
    "gave up after waiting 5 s for another apt" "E: Could not get lock /var/lib/dpkg/lock-frontend" \
    "@ install -y" "<8"
fake "gives up at the bound and then shows apt's error" always 0 3 failure \
    "gave up after waiting 3 s for another apt" "E: Could not get lock" "!@install"

case_ "waits for dpkg's frontend lock, then installs" /var/lib/dpkg/lock-frontend \
    "another apt or dpkg is installing or removing packages (/var/lib/dpkg/lock-frontend, held by process"
case_ "waits for dpkg's lock, then installs" /var/lib/dpkg/lock \
    "another apt or dpkg is installing or removing packages (/var/lib/dpkg/lock, held by process"
case_ "waits for the download folder's lock, then installs" /var/cache/apt/archives/lock \
    "another apt is downloading packages (/var/cache/apt/archives/lock, held by process"
case_ "waits for the package lists' lock, then updates and installs" /var/lib/apt/lists/lock \
    "another apt is updating the package lists (/var/lib/apt/lists/lock, held by process"

[ "$failures" -eq 0 ]
