#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the launcher need, and the packages
# named as arguments (tools/test.sh names what the tests need on top).
#
# Waits while another apt or dpkg holds their locks (a software centre, the daily update, a
# second copy of this script) instead of giving up, up to 10 minutes in all for every lock it
# meets (INSTALL_DEPS_WAIT_SECONDS changes that bound), says that it waits instead of showing
# apt's lock errors meanwhile, and shows apt's own progress.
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

# apt-get waits for dpkg's lock (DPkg::Lock::Timeout, saying "Waiting for cache lock"), but not
# for the package lists' lock that another update holds: it fails at once with "E: Could not get
# lock". That is no failure while time is left, so it is not shown: the update is tried again
# every 5 s (or what is left), and the user is told that it waits, and for whom.
update_lists() {
    local log status locked holder pause next_note=0
    log=$(mktemp)
    while true; do
        status=0
        apt-get -o DPkg::Lock::Timeout="$(left)" update 2>"$log" || status=$?
        locked=0
        if [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$log"; then
            locked=1
        fi
        if [ "$locked" -eq 1 ] && [ "$(left)" -gt 0 ]; then
            grep -v -e 'Could not get lock' -e 'Unable to lock' "$log" >&2 || true
            if [ "$SECONDS" -ge "$next_note" ]; then
                holder=$(sed -n 's/.*It is \(held by [^)]*)\).*/ (\1)/p' "$log" | head -n 1)
                echo "install-deps.sh: another apt is updating the package lists$holder;" \
                    "waiting for it, $(left) s at most" >&2
                next_note=$((SECONDS + 60))
            fi
            pause=$(left)
            sleep $((pause < 5 ? pause : 5))
            continue
        fi
        cat "$log" >&2
        rm -f "$log"
        if [ "$locked" -eq 1 ]; then
            echo "install-deps.sh: gave up after waiting $wait_seconds s for another apt" >&2
        fi
        return "$status"
    done
}

update_lists
apt-get -o DPkg::Lock::Timeout="$(left)" install -y --no-install-recommends \
    g++ cmake ninja-build pkg-config \
    libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev \
    xdg-utils \
    "$@"
