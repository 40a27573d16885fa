#!/bin/bash
# shellcheck disable=SC2317  # the clean-up functions run from traps
# sandbox.sh <command> [args...]
#
# Runs a command in a private world made for the end-to-end tests: its own network (loopback
# only), its own hosts file that sends the product's hosts to 127.0.0.1, a throwaway CA that the
# system bundle trusts, a recording stand-in for the system opener, an X display and a D-Bus
# session. Nothing the command does can reach a real network or open a real browser, and the
# program's web data stays in a temporary folder.
#
# What the command finds in its environment:
#   E2E_SANDBOX=1          it runs inside this sandbox
#   E2E_TMP                the temporary folder (a tmpfs private to the sandbox)
#   E2E_CA_CERT/_KEY       the throwaway CA
#   E2E_SERVER_CERT/_KEY   the server certificate for www.ostrel.test and ostrel.test
#   E2E_OPENER_LOG         one line per call of /usr/bin/xdg-open: its arguments, tab-separated,
#                          with backslash, tab, CR and LF written as \\ \t \r \n
#   E2E_OPENER_DETAILS     one JSON object per call: argv, pid, ppid, sid, pgid, stdio, cwd
#   HOME, XDG_*, TMPDIR    folders inside E2E_TMP
#   DISPLAY, DBUS_SESSION_BUS_ADDRESS
#
# Needs root (namespaces and bind mounts). Exits with the command's status.
set -euo pipefail

die() {
    echo "sandbox.sh: $*" >&2
    exit 2
}

readonly CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
readonly OPENER=/usr/bin/xdg-open

if [[ "${E2E_SANDBOX_STAGE:-}" != inner ]]; then
    (( $# > 0 )) || die "usage: sandbox.sh <command> [args...]"
    [[ "$(id -u)" -eq 0 ]] \
        || die "must run as root: it makes private mount and network namespaces and bind-mounts" \
               "over /etc/hosts, $CA_BUNDLE and $OPENER"
    command -v unshare >/dev/null || die "unshare is not installed (package util-linux)"
    for tool in ip:iproute2 openssl:openssl Xvfb:xvfb xauth:xauth xwininfo:x11-utils \
                dbus-run-session:dbus /usr/bin/python3:python3; do
        command -v "${tool%%:*}" >/dev/null || die "${tool%%:*} is not installed (package ${tool#*:})"
    done
    [[ -f "$OPENER" ]] || die "$OPENER is missing (package xdg-utils): the recording stand-in is mounted over it"
    [[ -f "$CA_BUNDLE" ]] || die "$CA_BUNDLE is missing (package ca-certificates)"
    if ! err=$(unshare --mount --net --propagation private true 2>&1); then
        die "unshare --mount --net is unavailable here: $err" \
            "(a container needs CAP_SYS_ADMIN and CAP_NET_ADMIN, e.g. --privileged)"
    fi
    self=$(readlink -f "${BASH_SOURCE[0]}")
    [[ -x "$(dirname "$self")/../with-display.sh" ]] || die "$(dirname "$self")/../with-display.sh is missing"
    E2E_SANDBOX_STAGE=inner exec unshare --mount --net --propagation private -- /bin/bash "$self" "$@"
fi
unset E2E_SANDBOX_STAGE

# ---- inside the private namespaces ---------------------------------------------------------

base=""
child=""
with_display=$(readlink -f "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../with-display.sh")

# Every process in this network namespace descends from this script, so ending them by id here
# ends exactly what the run started, including strays that a killed test left behind.
namespace_pids() {
    local proc pid
    for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        [[ "$pid" == "$$" || "$pid" == "$BASHPID" ]] && continue
        [[ "$proc/ns/net" -ef /proc/$$/ns/net ]] 2>/dev/null && echo "$pid"
    done
    return 0
}

end_strays() {
    local pids _
    pids=$(namespace_pids)
    [[ -z "$pids" ]] && return 0
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 30); do
        pids=$(namespace_pids)
        [[ -z "$pids" ]] && return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    end_strays
    if [[ -n "$base" ]]; then
        umount /etc/hosts "$CA_BUNDLE" "$OPENER" /tmp/.X11-unix 2>/dev/null || true
        umount -l "$base" 2>/dev/null || true
        rmdir "$base" 2>/dev/null || true
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Without a second address GLib's IPv4-only look-ups (which the web view uses) find no usable
# IPv4 configuration and fail.
ip link set lo up || die "ip link set lo up failed"
ip addr add 127.0.0.2/8 dev lo || die "ip addr add 127.0.0.2/8 dev lo failed"

base=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-e2e.XXXXXX") || die "mktemp failed"
# A tmpfs private to this namespace: whatever the run writes is gone when the namespace ends,
# however the run ends.
mount -t tmpfs -o mode=0755 ostrel-e2e "$base" || die "cannot mount a tmpfs on $base"

mkdir -p "$base/pki" "$base/bin" "$base/home" "$base/tmp" \
         "$base/xdg/config" "$base/xdg/data" "$base/xdg/cache" "$base/xdg/state" "$base/xdg/runtime"
chmod 700 "$base/xdg/runtime"

# -- hosts ------------------------------------------------------------------------------------
cat > "$base/hosts" <<'EOF'
127.0.0.1	localhost
127.0.0.1	www.ostrel.test ostrel.test
::1	ip6-localhost ip6-loopback
EOF
mount --bind "$base/hosts" /etc/hosts || die "cannot bind-mount the hosts file over /etc/hosts"

# -- certificates -----------------------------------------------------------------------------
pki="$base/pki"
{
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$pki/ca.key" -out "$pki/ca.crt" -days 2 -subj "/CN=Ostrel e2e throwaway CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=www.ostrel.test"
    cat > "$pki/server.ext" <<'EOF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:www.ostrel.test,DNS:ostrel.test,DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" \
        -set_serial "0x$(openssl rand -hex 8)" -days 2 -extfile "$pki/server.ext" \
        -out "$pki/server.crt"
} >"$pki/openssl.log" 2>&1 || { cat "$pki/openssl.log" >&2; die "making the test certificates failed"; }

cat "$CA_BUNDLE" "$pki/ca.crt" > "$base/ca-certificates.crt"
mount --bind "$base/ca-certificates.crt" "$CA_BUNDLE" || die "cannot bind-mount the CA bundle over $CA_BUNDLE"

# -- the system opener ------------------------------------------------------------------------
opener_log="$base/opener.log"
opener_details="$base/opener.jsonl"
: > "$opener_log"
: > "$opener_details"
cat > "$base/bin/xdg-open" <<EOF
#!/usr/bin/python3 -IS
# Stands in for the system opener: records how it was called and opens nothing.
import json, os, sys, time

def escaped(arg):
    raw = os.fsencode(arg)
    for plain, written in ((b"\\\\", b"\\\\\\\\"), (b"\\t", b"\\\\t"), (b"\\r", b"\\\\r"), (b"\\n", b"\\\\n")):
        raw = raw.replace(plain, written)
    return raw

def target(fd):
    try:
        return os.readlink("/proc/self/fd/%d" % fd)
    except OSError:
        return None

details = {
    "argv": [os.fsdecode(os.fsencode(a)) for a in sys.argv[1:]],
    "pid": os.getpid(), "ppid": os.getppid(), "sid": os.getsid(0), "pgid": os.getpgid(0),
    "stdin": target(0), "stdout": target(1), "stderr": target(2),
    "cwd": os.getcwd(), "time": time.time(),
}
def append(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)
# Details first: a reader that sees the log line finds its details too.
append("$opener_details", json.dumps(details, ensure_ascii=True, default=repr).encode() + b"\\n")
append("$opener_log", b"\\t".join(escaped(a) for a in sys.argv[1:]) + b"\\n")
EOF
chmod 755 "$base/bin/xdg-open"
mount --bind "$base/bin/xdg-open" "$OPENER" || die "cannot bind-mount the recording opener over $OPENER"

# -- the session bus --------------------------------------------------------------------------
# Enough for a second start of the program to find the first. Services are not activated on
# demand (portals, accessibility registry, sound): what a test sees does not depend on which
# desktop packages the machine happens to have, and a run starts no daemons of its own.
mkdir -p "$base/bus" "$base/bus-services"
cat > "$base/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$base/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$base/bus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# -- environment ------------------------------------------------------------------------------
export E2E_SANDBOX=1
export E2E_TMP="$base"
export E2E_CA_CERT="$pki/ca.crt" E2E_CA_KEY="$pki/ca.key"
export E2E_SERVER_CERT="$pki/server.crt" E2E_SERVER_KEY="$pki/server.key"
export E2E_OPENER_LOG="$opener_log" E2E_OPENER_DETAILS="$opener_details"
export HOME="$base/home" TMPDIR="$base/tmp"
export XDG_CONFIG_HOME="$base/xdg/config" XDG_DATA_HOME="$base/xdg/data"
export XDG_CACHE_HOME="$base/xdg/cache" XDG_STATE_HOME="$base/xdg/state"
export XDG_RUNTIME_DIR="$base/xdg/runtime"
export PYTHONDONTWRITEBYTECODE=1
export XVFB_SCREEN=1920x1080x24
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# -- display and session bus, then the command --------------------------------------------------
# The X server's sockets go to a folder private to this namespace (its abstract socket is in
# this network namespace already), so no other X server on the machine, whatever its number or
# wherever it runs, can take them over or be reached from here, and the server may pick any
# number. with-display.sh waits until the display answers before the command starts.
# (Made as the X servers make it, should this machine have none yet.)
[[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || [[ -d /tmp/.X11-unix ]] \
    || die "cannot make /tmp/.X11-unix"
mount -t tmpfs -o mode=1777 ostrel-e2e-x11 /tmp/.X11-unix \
    || die "cannot mount a private folder on /tmp/.X11-unix"
status=0
"$with_display" dbus-run-session --config-file="$base/bus.conf" -- "$@" <&0 &
child=$!
wait "$child" || status=$?
child=""
exit "$status"
