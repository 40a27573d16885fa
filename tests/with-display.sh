#!/bin/bash
# shellcheck disable=SC2317  # the clean-up functions run from traps
# with-display.sh <command> [args...]
#
# Runs a command on an X display of its own: an Xvfb server that picked a free display number
# itself (-displayfd), with an authorization cookie of its own, and that has answered a client
# before the command starts. DISPLAY and XAUTHORITY point at it; the server is stopped when the
# command ends. Exits with the command's status, or 2 when the display does not come up.
#
# The server never regenerates (-noreset). An X server by default resets when its last client
# leaves, and drops every client that is still connecting at that moment: a program starting
# just as the previous one ends would be refused its display now and then.
#
#   XVFB_SCREEN   the screen, default 1920x1080x24
#   XVFB_TIMEOUT  seconds the server may take to answer, default 60
set -euo pipefail

die() {
    echo "with-display.sh: $*" >&2
    exit 2
}

(( $# > 0 )) || die "usage: with-display.sh <command> [args...]"
for tool in Xvfb:xvfb xauth:xauth xwininfo:x11-utils; do
    command -v "${tool%%:*}" >/dev/null || die "${tool%%:*} is not installed (package ${tool#*:})"
done

screen=${XVFB_SCREEN:-1920x1080x24}
limit=${XVFB_TIMEOUT:-60}
work=""
server=""
command_pid=""

stop() {
    local pid=$1 _
    [[ -n "$pid" ]] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    stop "$command_pid"
    stop "$server"
    [[ -n "$work" ]] && rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

work=$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX") || die "mktemp failed"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
[[ ${#cookie} -eq 32 ]] || die "cannot read a cookie from /dev/urandom"
# The server takes every cookie in its file whatever display it names; clients look theirs up
# by the display number, known only once the server has chosen it.
xauth -q -f "$work/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null \
    || die "xauth cannot write $work/server-auth"

# The server writes its display number to fd 3 once it accepts connections.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" -auth "$work/server-auth" \
    3>"$work/display" </dev/null >"$work/server.log" 2>&1 &
server=$!

failed() {
    echo "with-display.sh: $*" >&2
    sed 's/^/    | /' "$work/server.log" | tail -n 20 >&2
    exit 2
}

deadline=$((SECONDS + limit))
number=""
while [[ -z "$number" ]]; do
    kill -0 "$server" 2>/dev/null || failed "Xvfb ended before it chose a display:"
    (( SECONDS < deadline )) || failed "Xvfb chose no display within $limit s:"
    if grep -qx '[0-9][0-9]*' "$work/display"; then
        number=$(head -n 1 "$work/display")
    else
        sleep 0.05
    fi
done

export DISPLAY=":$number" XAUTHORITY="$work/auth"
: >"$XAUTHORITY"
xauth -q add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie" || die "xauth cannot write $XAUTHORITY"
until xwininfo -root >/dev/null 2>"$work/client.log"; do
    kill -0 "$server" 2>/dev/null || failed "Xvfb on $DISPLAY ended before it answered:"
    if (( SECONDS >= deadline )); then
        cat "$work/client.log" >&2
        failed "Xvfb on $DISPLAY did not answer within $limit s:"
    fi
    sleep 0.1
done

# In the background, so that a signal reaches the traps at once; the command keeps this
# script's standard input.
"$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
