#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the launcher need, and the packages
# named as arguments (tools/test.sh names what the tests need on top).
#
# Waits, up to 10 minutes, while another apt or dpkg holds their locks (a software centre, the
# daily update, a second copy of this script) instead of giving up, and shows apt's own progress.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run as root (sudo)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
wait_seconds=600
apt=(apt-get -o DPkg::Lock::Timeout="$wait_seconds")

# apt-get waits for dpkg's lock, but not for the package lists' lock that another update holds:
# try the update again every 5 s while that lock is what stops it.
update_lists() {
    local log waited=0 status
    log=$(mktemp)
    while true; do
        status=0
        "${apt[@]}" update 2>"$log" || status=$?
        cat "$log" >&2
        if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$log" \
                || [ "$waited" -ge "$wait_seconds" ]; then
            rm -f "$log"
            return "$status"
        fi
        echo "install-deps.sh: another apt is updating the package lists; trying again in 5 s" >&2
        sleep 5
        waited=$((waited + 5))
    done
}

update_lists
"${apt[@]}" install -y --no-install-recommends \
    g++ cmake ninja-build pkg-config \
    libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev \
    xdg-utils \
    "$@"
