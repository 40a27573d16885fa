#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the launcher need, and the packages
# named as arguments (tools/test.sh names what the tests need on top).
#
# Waits while another apt or dpkg holds one of their locks (a software centre, the daily update,
# a second copy of this script) instead of giving up, up to 10 minutes in all for every lock it
# meets (INSTALL_DEPS_WAIT_SECONDS changes that bound). Meanwhile it says in a line of its own
# that it waits, for which lock and for whom, and apt shows none of its lock lines; apt's own
# progress shows as it goes.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run as root (sudo)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
wait_seconds=${INSTALL_DEPS_WAIT_SECONDS:-600}
deadline=$((SECONDS + wait_seconds))

left() {
    local seconds=$((deadline - SECONDS))
    echo $((seconds > 0 ? seconds : 0))
}

# The locks of apt and dpkg, and what another program that holds one is doing.
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/cache/apt/archives/lock
    /var/lib/apt/lists/lock)
doing() {
    case $1 in
        /var/lib/apt/lists/lock) echo "another apt is updating the package lists" ;;
        /var/cache/apt/archives/lock) echo "another apt is downloading packages" ;;
        *) echo "another apt or dpkg is installing or removing packages" ;;
    esac
}

# held_lock: "<lock> <process id>" for the first of the locks that a process holds, found in the
# kernel's table of file locks, which is read without taking any lock; nothing (and status 1)
# when none is held. A line of the table: "1: POSIX ADVISORY WRITE <pid> <dev>:<inode> 0 EOF"
# ("1: -> POSIX ..." for a process that waits); the holder must also have the file open.
held_lock() {
    local lock inode fields pid fd
    [ -r /proc/locks ] || return 1
    for lock in "${locks[@]}"; do
        inode=$(stat -L -c %i "$lock" 2>/dev/null) || continue
        while read -r -a fields; do
            [ "${fields[1]:-}" != "->" ] || continue
            [[ ${fields[5]:-} == *:"$inode" ]] || continue
            pid=${fields[4]}
            for fd in /proc/"$pid"/fd/*; do
                if [ "$fd" -ef "$lock" ]; then
                    echo "$lock $pid"
                    return 0
                fi
            done
        done </proc/locks
    done
    return 1
}

# say_waiting <lock> [<holder's process id> <holder's name>]: the script's line about a wait, at
# the first wait for a lock and again each minute while it lasts.
said_lock="" next_note=0
say_waiting() {
    local holder=""
    [ -z "${2:-}" ] || holder=", held by process $2 (${3:-})"
    if [ "$1" != "$said_lock" ] || [ "$SECONDS" -ge "$next_note" ]; then
        echo "install-deps.sh: $(doing "$1") ($1$holder); waiting for it, $(left) s at most" >&2
        said_lock=$1 next_note=$((SECONDS + 60))
    fi
}

# hide_lock_errors <file>: apt's error output as it comes, but for its lock errors, which go to
# the file.
hide_lock_errors() {
    local line
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
            *'Could not get lock'* | *'Unable to lock'* | *'Unable to acquire the dpkg frontend lock'*)
                printf '%s\n' "$line" >>"$1" ;;
            *) printf '%s\n' "$line" >&2 ;;
        esac
    done
}

# apt_get <arguments>: apt-get, once no other apt or dpkg holds a lock, within the one bound.
# apt-get itself never waits for a lock (DPkg::Lock::Timeout=0): it would say so once a second,
# and it does not wait for every lock. Another apt that takes a lock between the look and apt's
# start makes it fail at once with "Could not get lock"; while time is left that error is not
# shown and the wait begins again.
apt_get() {
    local log status held lock pid name
    log=$(mktemp)
    while true; do
        while held=$(held_lock) && [ "$(left)" -gt 0 ]; do
            read -r lock pid <<<"$held"
            name=$(cat "/proc/$pid/comm" 2>/dev/null) || name=gone
            say_waiting "$lock" "$pid" "$name"
            sleep 1
        done
        : >"$log"
        status=0
        { apt-get -o DPkg::Lock::Timeout=0 "$@" 2>&1 >&3 3>&- | hide_lock_errors "$log"; } 3>&1 ||
            status=$?
        if [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$log"; then
            if [ "$(left)" -gt 0 ]; then
                # "E: Could not get lock <lock>. It is held by process <pid> (<name>)"
                lock=$(sed -n 's/.*Could not get lock \([^ ]*\)\.\( .*\)\{0,1\}$/\1/p' "$log" | head -n 1)
                pid=$(sed -n 's/.*It is held by process \([0-9]*\) (\(.*\)).*/\1/p' "$log" | head -n 1)
                name=$(sed -n 's/.*It is held by process \([0-9]*\) (\(.*\)).*/\2/p' "$log" | head -n 1)
                say_waiting "${lock:-a lock of apt}" "$pid" "$name"
                sleep 1
                continue
            fi
            cat "$log" >&2
            echo "install-deps.sh: gave up after waiting $wait_seconds s for another apt" >&2
        else
            cat "$log" >&2
        fi
        rm -f "$log"
        return "$status"
    done
}

apt_get update
apt_get install -y --no-install-recommends \
    g++ cmake ninja-build pkg-config \
    libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev \
    xdg-utils \
    "$@"
