#!/usr/bin/env bash
# Builds the launcher's .deb with cpack in a temporary folder and checks it: the files it holds,
# its control fields, its copyright file and changelog, lintian's verdict (where lintian is
# installed), the desktop entry and the AppStream metainfo (validated with the desktop's own
# tools), the texts that say what the program is, the icons' sizes, and the unpacked program,
# started under Xvfb until its window titled "Ostrel" shows (the start page or the offline
# notice: either counts). Where rpmbuild exists, the .rpm is built the same way and must hold
# the same files.
#
# ctest sets the expected values (tests/packaging/CMakeLists.txt):
#   CPACK, CPACK_CONFIG        the cpack program and the build tree's CPackConfig.cmake
#   OSTREL_ID                  bundle identifier, e.g. es.ostrel.desktop
#   OSTREL_VERSION             package version, e.g. 1.0.1
#   OSTREL_PACKAGE             package and program name, e.g. ostrel
#   OSTREL_TITLE               the window's title, e.g. Ostrel
#   OSTREL_WM_CLASS            the window's X11 class, e.g. Ostrel
#   OSTREL_SUMMARY             the packages' summary (Spanish), OSTREL_SUMMARY_EN its English
#   OSTREL_README              the README whose Packages section explains lintian's warnings
# One line per check: PASS, FAIL or SKIP. Exits non-zero when any check fails.
set -uo pipefail

: "${CPACK:?}" "${CPACK_CONFIG:?}" "${OSTREL_ID:?}" "${OSTREL_VERSION:?}" "${OSTREL_PACKAGE:?}"
: "${OSTREL_TITLE:?}" "${OSTREL_WM_CLASS:?}" "${OSTREL_SUMMARY:?}" "${OSTREL_SUMMARY_EN:?}"
: "${OSTREL_README:?}"

# ---- inside the virtual display: start a program and wait for a line of its output ---------
if [ "${1:-}" = "--until-line" ]; then
    program=$2 log=$3 line=$4
    "$program" >"$log" 2>&1 &
    pid=$!
    status=1
    for _ in $(seq 1 100); do
        if grep -qF "$line" "$log"; then status=0; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit "$status"
fi

# ---- inside the virtual display: start the unpacked program and find its window ------------
if [ "${1:-}" = "--in-display" ]; then
    program=$2 log=$3
    "$program" >"$log" 2>&1 &
    pid=$!
    status=0
    window=""
    # The window exists (hidden) as soon as the program has built its application.
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        for candidate in $(xdotool search --all --pid "$pid" --name "^${OSTREL_TITLE}\$" 2>/dev/null); do
            # xdotool matches names ignoring case; the GDK leader window is named after the program.
            name=$(xprop -id "$candidate" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
            if [ "$name" = "$OSTREL_TITLE" ]; then window=$candidate; break; fi
        done
        [ -n "$window" ] && break
        sleep 0.2
    done
    if [ -z "$window" ]; then
        echo "FAIL: the program (pid $pid) has a window titled \"$OSTREL_TITLE\""
        status=1
    else
        echo "PASS: the program (pid $pid) has a window titled \"$OSTREL_TITLE\" ($window)"
        # It is shown by the offline notice, 1.5 s after the remote page loads, or after 10 s.
        mapped=""
        for _ in $(seq 1 75); do
            if xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; then
                mapped=yes; break
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        if [ -n "$mapped" ]; then
            echo "PASS: the window is mapped ($(xwininfo -id "$window" | sed -n 's/^ *-geometry //p'))"
        else
            echo "FAIL: the window is mapped within 15 s"
            status=1
        fi
        class=$(xprop -id "$window" WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\(.*\)"$/\1/p')
        if [ "$class" = "$OSTREL_WM_CLASS" ]; then
            echo "PASS: the window's WM_CLASS class is \"$class\", the desktop entry's StartupWMClass"
        else
            echo "FAIL: the window's WM_CLASS class is \"$class\", expected \"$OSTREL_WM_CLASS\""
            status=1
        fi
        # GTK names the window after its application only when the application has a session bus.
        app_id=$(xprop -id "$window" _GTK_APPLICATION_ID 2>/dev/null | sed -n 's/^.* = "\(.*\)"$/\1/p')
        if [ "${OSTREL_CHECK_APP_ID:-}" != yes ]; then
            echo "SKIP: the window's application id (no dbus-run-session; Debian package dbus)"
        elif [ "$app_id" = "$OSTREL_ID" ]; then
            echo "PASS: the window's application id is \"$app_id\", the desktop entry's name"
        else
            echo "FAIL: the window's application id is \"$app_id\", expected \"$OSTREL_ID\""
            status=1
        fi
    fi
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid"
        for _ in $(seq 1 25); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    else
        echo "FAIL: the program keeps running until it is stopped (it ended by itself)"
        status=1
    fi
    wait "$pid" 2>/dev/null
    exit $status
fi

# ---- outside ---------------------------------------------------------------------------------
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    if [ "$failures" -eq 0 ]; then echo "packaging: all checks passed"; exit 0; fi
    echo "packaging: $failures check(s) failed"; exit 1
}
# expect <what> <actual> <expected>: passes when the two are equal.
expect() {
    if [ "$2" = "$3" ]; then pass "$1: $2"; else fail "$1 is \"$2\", expected \"$3\""; fi
}
# present <what> <value>: passes when the value is not empty.
present() {
    if [ -n "$2" ]; then pass "$1: $2"; else fail "$1 is set"; fi
}
show_log() { sed 's/^/    | /' "$1" | tail -n "${2:-30}"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

missing=()
for tool in dpkg:dpkg dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev desktop-file-validate:desktop-file-utils \
        appstreamcli:appstream file:file readelf:binutils Xvfb:xvfb xauth:xauth xdotool:xdotool \
        xprop:x11-utils xwininfo:x11-utils; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (Debian package ${tool#*:})")
done
if [ ${#missing[@]} -gt 0 ]; then
    for tool in "${missing[@]}"; do fail "tool present: $tool"; done
    finish
fi

id=$OSTREL_ID
expected_files=(
    "/usr/bin/$OSTREL_PACKAGE"
    "/usr/lib/$OSTREL_PACKAGE/web-process-extensions/veneer-web-extension.so"
    "/usr/share/applications/$id.desktop"
    "/usr/share/doc/$OSTREL_PACKAGE/changelog.gz"
    "/usr/share/doc/$OSTREL_PACKAGE/copyright"
    "/usr/share/icons/hicolor/128x128/apps/$id.png"
    "/usr/share/icons/hicolor/256x256/apps/$id.png"
    "/usr/share/icons/hicolor/32x32/apps/$id.png"
    "/usr/share/metainfo/$id.metainfo.xml"
)
# Compares a sorted list of packaged files with the expected one, naming what differs.
check_file_list() {
    local what=$1 listing=$2
    printf '%s\n' "${expected_files[@]}" | sort >"$work/expected.txt"
    sort "$listing" >"$work/actual.txt"
    local absent extra
    absent=$(comm -23 "$work/expected.txt" "$work/actual.txt")
    extra=$(comm -13 "$work/expected.txt" "$work/actual.txt")
    for file in "${expected_files[@]}"; do
        if grep -qxF "$file" "$work/actual.txt"; then pass "$what holds $file"; fi
    done
    [ -z "$absent" ] || fail "$what lacks: $(echo "$absent" | tr '\n' ' ')"
    if [ -z "$extra" ]; then
        pass "$what holds nothing else (no test programs)"
    else
        fail "$what holds more files than the launcher's: $(echo "$extra" | tr '\n' ' ')"
    fi
}

# ---- build the .deb --------------------------------------------------------------------------
arch=$(dpkg --print-architecture)
deb="$work/deb/${OSTREL_PACKAGE}_${OSTREL_VERSION}_${arch}.deb"
if "$CPACK" --config "$CPACK_CONFIG" -G DEB -B "$work/deb" >"$work/cpack-deb.log" 2>&1 \
        && [ -f "$deb" ]; then
    pass "cpack -G DEB made $(basename "$deb") ($(du -h "$deb" | cut -f1))"
else
    fail "cpack -G DEB makes $(basename "$deb")"
    show_log "$work/cpack-deb.log"
    ls -l "$work/deb" 2>/dev/null
    finish
fi

# ---- control fields --------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
expect Package "$(field Package)" "$OSTREL_PACKAGE"
expect Version "$(field Version)" "$OSTREL_VERSION"
expect Architecture "$(field Architecture)" "$arch"
present Maintainer "$(field Maintainer)"
present Section "$(field Section)"
present Homepage "$(field Homepage)"
summary=$(field Description | head -n 1)
expect "Description (the summary)" "$summary" "$OSTREL_SUMMARY"
depends=$(field Depends)
# dpkg-shlibdeps found the web view's and the toolkit's libraries; xdg-utils is added by hand.
for needed in xdg-utils libwebkit2gtk-4.1-0 libgtk-3-0 libc6; do
    if echo "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -q "^$needed\( \|$\)"; then
        pass "Depends names $needed"
    else
        fail "Depends names $needed (Depends: $depends)"
    fi
done

# ---- contents --------------------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' >"$work/deb-files.txt"
check_file_list ".deb" "$work/deb-files.txt"

root="$work/root"
if dpkg-deb -x "$deb" "$root"; then pass "dpkg-deb -x unpacked the package"; else
    fail "dpkg-deb -x unpacks the package"; finish; fi

program="$root/usr/bin/$OSTREL_PACKAGE"
if [ -x "$program" ] && file -b "$program" | grep -q '^ELF .*executable.*, stripped'; then
    pass "the program is a stripped ELF executable"
else
    fail "the program is a stripped ELF executable ($(file -b "$program" 2>&1))"
fi
extension="$root/usr/lib/$OSTREL_PACKAGE/web-process-extensions/veneer-web-extension.so"
if file -b "$extension" | grep -q '^ELF .*shared object.*, stripped'; then
    pass "the web-process extension is a stripped ELF shared object"
else
    fail "the web-process extension is a stripped ELF shared object ($(file -b "$extension" 2>&1))"
fi

# ---- the C library the program needs --------------------------------------------------------
# The versions of libc.so.6 the program's version needs name, as the dynamic loader checks them
# at start: GLIBC_x.y was first defined by glibc x.y; GLIBC_ABI_DT_RELR, which packed relative
# relocations need, by glibc 2.36. The package's libc6 bound must be at least the highest.
glibc_needs=$(readelf -V --wide "$program" 2>/dev/null | awk '
    / File: / { for (i = 1; i < NF; i++) if ($i == "File:") file = $(i + 1) }
    / Name: / && file == "libc.so.6" { for (i = 1; i < NF; i++) if ($i == "Name:") print $(i + 1) }')
glibc_needed=""
for need in $glibc_needs; do
    case $need in
        GLIBC_ABI_DT_RELR) release=2.36 ;;
        GLIBC_[0-9]*) release=${need#GLIBC_} ;;
        *) fail "libc.so.6 version $need is one this test knows the glibc release of"; continue ;;
    esac
    if [ -z "$glibc_needed" ] || dpkg --compare-versions "$release" gt "$glibc_needed"; then
        glibc_needed=$release glibc_highest=$need
    fi
done
# Every libc6 clause must hold; the highest lower bound is the one that counts.
libc6_bound=""
while read -r bound; do
    if [ -z "$libc6_bound" ] || dpkg --compare-versions "$bound" gt "$libc6_bound"; then
        libc6_bound=$bound
    fi
done < <(echo "$depends" | tr ',' '\n' | sed -n 's/^ *libc6 *(>= *\([^)]*\)).*/\1/p')
if [ -z "$glibc_needed" ]; then
    fail "the program's version needs name libc.so.6 (readelf -V)"
elif [ -n "$libc6_bound" ] && dpkg --compare-versions "$libc6_bound" ge "$glibc_needed"; then
    pass "Depends libc6 (>= $libc6_bound) covers the program's $glibc_highest (glibc $glibc_needed)"
else
    fail "Depends libc6 (>= ${libc6_bound:-none}) covers the program's $glibc_highest, which needs glibc $glibc_needed"
fi

# ---- copyright and changelog -----------------------------------------------------------------
doc="$root/usr/share/doc/$OSTREL_PACKAGE"
copyright_format="Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
expect "copyright file's first line" "$(head -n 1 "$doc/copyright" 2>/dev/null)" "$copyright_format"
for paragraph_field in "Files: *" "Copyright: " "License: "; do
    if grep -q "^${paragraph_field//\*/\\*}" "$doc/copyright" 2>/dev/null; then
        pass "copyright file has a \"$paragraph_field\" field"
    else
        fail "copyright file has a \"$paragraph_field\" field"
    fi
done
if gzip -t "$doc/changelog.gz" 2>/dev/null; then
    pass "changelog.gz is gzip data"
    gunzip -c "$doc/changelog.gz" >"$work/changelog"
    # dpkg-parsechangelog reads the top entry, as dpkg and apt do.
    expect "changelog's version" "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" \
        "$OSTREL_VERSION"
    expect "changelog's package" "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" \
        "$OSTREL_PACKAGE"
    changelog_day=$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F 2>/dev/null)
    release_day=$(sed -n 's/.*<release version="[^"]*" date="\([^"]*\)".*/\1/p' \
        "$root/usr/share/metainfo/$id.metainfo.xml")
    expect "changelog's date (the metainfo's release date)" "$changelog_day" "$release_day"
else
    fail "changelog.gz is gzip data"
fi

# ---- lintian ---------------------------------------------------------------------------------
# Errors fail; each warning that stays must be explained in the README's Packages section. With
# the informational and pedantic tags shown, any hardening tag (the program built without
# Debian's standard hardening flags) and an unneeded section left in the stripped program fail
# too.
if command -v lintian >/dev/null; then
    lintian -I --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
    lintian_status=$?
    if grep -q '^E: ' "$work/lintian.log"; then
        fail "lintian reports no errors"
        grep '^E: ' "$work/lintian.log" | sed 's/^/    | /'
    elif [ "$lintian_status" -ne 0 ]; then
        fail "lintian runs (status $lintian_status)"
        show_log "$work/lintian.log"
    else
        pass "lintian reports no errors"
    fi
    packages_section=$(sed -n '/^## Packages/,/^## /p' "$OSTREL_README")
    while read -r tag; do
        if grep -qF "\`$tag\`" <<<"$packages_section"; then
            pass "lintian warning $tag is explained in the README"
        else
            fail "lintian warning $tag is explained in the README's Packages section"
        fi
    done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.log" | sort -u)
    grep -E '^[EWIPX]: [^:]*: (hardening-[a-z0-9-]*|binary-has-unneeded-section)' \
        "$work/lintian.log" >"$work/lintian-build.log"
    if [ ! -s "$work/lintian-build.log" ]; then
        pass "lintian -I --pedantic reports no hardening tag and no unneeded section"
    else
        fail "lintian -I --pedantic reports no hardening tag and no unneeded section"
        show_log "$work/lintian-build.log"
    fi
else
    echo "SKIP: lintian (not installed; Debian package lintian)"
fi

for pair in 32x32:"32 x 32" 128x128:"128 x 128" 256x256:"256 x 256"; do
    icon="$root/usr/share/icons/hicolor/${pair%%:*}/apps/$id.png"
    if file -b "$icon" 2>/dev/null | grep -q "^PNG image data, ${pair#*:},"; then
        pass "icon ${pair%%:*} is a ${pair#*:} PNG"
    else
        fail "icon ${pair%%:*} is a ${pair#*:} PNG ($(file -b "$icon" 2>&1))"
    fi
done

# ---- desktop entry ---------------------------------------------------------------------------
entry="$root/usr/share/applications/$id.desktop"
# Clean means no hints either.
if desktop-file-validate "$entry" >"$work/desktop.log" 2>&1 && [ ! -s "$work/desktop.log" ]; then
    pass "desktop-file-validate accepts $id.desktop without a remark"
else
    fail "desktop-file-validate accepts $id.desktop without a remark"
    show_log "$work/desktop.log"
fi
key() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
expect "desktop entry Name" "$(key Name)" "$OSTREL_TITLE"
expect "desktop entry Comment (the summary)" "$(key Comment)" "$OSTREL_SUMMARY"
expect "desktop entry Comment[en]" "$(key 'Comment\[en\]')" "$OSTREL_SUMMARY_EN"
present "desktop entry Keywords[en]" "$(key 'Keywords\[en\]')"
expect "desktop entry Exec (the packaged program)" "$(key Exec)" "$OSTREL_PACKAGE"
expect "desktop entry Icon (the icons' name)" "$(key Icon)" "$id"
expect "desktop entry StartupWMClass" "$(key StartupWMClass)" "$OSTREL_WM_CLASS"

# ---- AppStream metainfo ----------------------------------------------------------------------
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
# Clean under the pedantic checks: no error, warning, info or pedantic remark.
appstreamcli validate --pedantic --no-net --no-color "$metainfo" >"$work/metainfo.log" 2>&1
metainfo_status=$?
if [ "$metainfo_status" -eq 0 ] && ! grep -q '^[EWIP]: ' "$work/metainfo.log"; then
    pass "appstreamcli validate --pedantic has no remark on $id.metainfo.xml"
else
    fail "appstreamcli validate --pedantic has no remark on $id.metainfo.xml"
    show_log "$work/metainfo.log"
fi
# The unpacked tree as a whole: the metainfo found, its launchable's desktop entry beside it.
# Stricter than the file alone: a warning here (desktop-file-not-found, ...) fails too.
appstreamcli validate-tree --no-net --no-color "$root" >"$work/tree.log" 2>&1
tree_status=$?
if [ "$tree_status" -eq 0 ] && ! grep -qE '^ *[EW]: |dir-no-metadata-found' "$work/tree.log"; then
    pass "appstreamcli validate-tree finds the metainfo and its desktop entry in the package"
else
    fail "appstreamcli validate-tree finds the metainfo and its desktop entry in the package"
    show_log "$work/tree.log"
fi
for text in "<id>$id</id>" "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
        "<release version=\"$OSTREL_VERSION\" date=\"" "<binary>$OSTREL_PACKAGE</binary>" \
        "<summary>$OSTREL_SUMMARY</summary>" "<summary xml:lang=\"en\">$OSTREL_SUMMARY_EN</summary>"; do
    if grep -qF "$text" "$metainfo"; then pass "metainfo has $text"; else fail "metainfo has $text"; fi
done

# Every paragraph of the description in Spanish has its English translation.
es_paragraphs=$(grep -c '<p>' "$metainfo")
en_paragraphs=$(grep -c '<p xml:lang="en">' "$metainfo")
if [ "$es_paragraphs" -gt 0 ] && [ "$es_paragraphs" -eq "$en_paragraphs" ]; then
    pass "metainfo description: $es_paragraphs paragraphs, each with its English translation"
else
    fail "metainfo description: $es_paragraphs paragraphs, $en_paragraphs English translations"
fi

# ---- what the package texts say the program is -------------------------------------------------
# These are Linux packages: their texts name no other platform (the program's own description,
# which it reports to the pages, is another matter).
other_platform='\b(mac|macos|os ?x|windows|ios|android)\b'
for text_file in "control:$(field Description)" "desktop entry:$(cat "$entry")" \
        "metainfo:$(cat "$metainfo")"; do
    what=${text_file%%:*}
    if grep -qiE "$other_platform" <<<"${text_file#*:}"; then
        fail "the $what names no other platform: $(grep -oiE "$other_platform" <<<"${text_file#*:}" | head -n 1)"
    else
        pass "the $what names no other platform"
    fi
done

# ---- the unpacked program under Xvfb ---------------------------------------------------------
home="$work/home"
mkdir -p "$home"/{data,cache,config,state,runtime}
chmod 700 "$home/runtime"
# Private folders for the web view's data, and a private session bus (or none), so the program
# is its own primary instance even while an installed copy runs.
bus=()
if command -v dbus-run-session >/dev/null; then
    bus=(dbus-run-session --)
    export OSTREL_CHECK_APP_ID=yes
else
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus"
fi
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
    NO_AT_BRIDGE=1 timeout 60 "${bus[@]}" "$(dirname "$0")/../with-display.sh" \
    "$0" --in-display "$program" "$work/program.log" >"$work/display.log" 2>&1
display_status=$?
grep -E '^(PASS|FAIL|SKIP): ' "$work/display.log" || true
failures=$((failures + $(grep -c '^FAIL: ' "$work/display.log")))
if [ "$display_status" -ne 0 ] && ! grep -q '^FAIL: ' "$work/display.log"; then
    fail "the program runs on a virtual display (status $display_status)"
    show_log "$work/display.log"
fi
if grep -q '^FAIL: ' "$work/display.log"; then
    echo "    the program's output:"; show_log "$work/program.log"
fi

# ---- an extension that does not load is said -------------------------------------------------
# The engine loads whatever file stands where the extension should; one that is no extension
# leaves the pages without their bridge, which the program says once, and keeps running.
not_loaded="veneer: the shell's web-process extension did not load: "
if grep -qF "$not_loaded" "$work/program.log"; then
    fail "the packaged extension loads (the program said: $(grep -F "$not_loaded" "$work/program.log"))"
else
    pass "the packaged extension loads: the program does not say that it did not"
fi
foreign=$(ldd "$program" | awk '/libz\.so/ { print $3; exit }')
for broken in empty foreign; do
    tree="$work/broken-$broken"
    cp -a "$root" "$tree"
    broken_extension="$tree/usr/lib/$OSTREL_PACKAGE/web-process-extensions/veneer-web-extension.so"
    if [ "$broken" = empty ]; then : >"$broken_extension"; else cp -L "$foreign" "$broken_extension"; fi
    if env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
        XDG_RUNTIME_DIR="$home/runtime" NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
        timeout 60 "$(dirname "$0")/../with-display.sh" "$0" --until-line \
        "$tree/usr/bin/$OSTREL_PACKAGE" "$work/broken-$broken.log" "$not_loaded" \
        >"$work/broken-$broken-display.log" 2>&1; then
        pass "an extension that is ${broken/foreign/a library of another kind} is said: $(grep -F "$not_loaded" "$work/broken-$broken.log" | head -n 1)"
    else
        fail "an extension that is ${broken/foreign/a library of another kind} is said"
        show_log "$work/broken-$broken.log"
    fi
    rm -rf "$tree"
done

# ---- where the run kept the user's data ------------------------------------------------------
# Each folder the run made in the private XDG folders is named in the README's "Your data"
# section under its default place (so that a user can find and remove it), the cookies are where
# it says, and nothing was written in the home folder itself.
data_section=$(sed -n '/^## Your data$/,/^## /p' "$OSTREL_README")
for place in data:'~/.local/share' cache:'~/.cache' config:'~/.config' state:'~/.local/state'; do
    for entry in "$home/${place%%:*}"/*; do
        [ -e "$entry" ] || continue
        name="${place#*:}/${entry##*/}"
        if grep -qF "\`$name" <<<"$data_section"; then
            pass "the run made $name, which the README's Your data section names"
        else
            fail "the run made $name, which the README's Your data section does not name"
        fi
    done
done
if [ -f "$home/data/$id/cookies.sqlite" ]; then
    pass "the cookies are in ~/.local/share/$id/cookies.sqlite"
else
    fail "the cookies are in ~/.local/share/$id/cookies.sqlite ($(ls "$home/data" 2>&1))"
fi
elsewhere=$(find "$home" -mindepth 1 -maxdepth 1 ! -name data ! -name cache ! -name config \
    ! -name state ! -name runtime -printf '%f ')
expect "what the run wrote in the home folder itself" "$elsewhere" ""

# ---- the .rpm --------------------------------------------------------------------------------
if ! command -v rpmbuild >/dev/null || ! command -v rpm >/dev/null; then
    echo "SKIP: .rpm (rpmbuild not installed; Debian package rpm)"
    finish
fi
if "$CPACK" --config "$CPACK_CONFIG" -G RPM -B "$work/rpm" >"$work/cpack-rpm.log" 2>&1; then
    rpm_file=$(find "$work/rpm" -maxdepth 1 -name "${OSTREL_PACKAGE}-${OSTREL_VERSION}-*.rpm" | head -n 1)
fi
if [ -n "${rpm_file:-}" ]; then
    pass "cpack -G RPM made $(basename "$rpm_file") ($(du -h "$rpm_file" | cut -f1))"
    # Files only: the package also owns its folder under /usr/share/doc.
    rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm_file" 2>/dev/null \
        | awk '$1 !~ /^d/ { print $2 }' >"$work/rpm-files.txt"
    check_file_list ".rpm" "$work/rpm-files.txt"
    rpm_query() { rpm -qp --qf "%{$1}" "$rpm_file" 2>/dev/null; }
    expect ".rpm Name" "$(rpm_query NAME)" "$OSTREL_PACKAGE"
    expect ".rpm Version" "$(rpm_query VERSION)" "$OSTREL_VERSION"
    expect ".rpm Summary (the summary)" "$(rpm_query SUMMARY)" "$OSTREL_SUMMARY"
    expect ".rpm Description (the .deb's long description)" "$(rpm_query DESCRIPTION)" \
        "$(field Description | tail -n +2 | sed 's/^ //; s/^\.$//')"
    # Installed where it says: no relocation prefix (rpm --prefix would move /usr/bin/ostrel away
    # from where the desktop entry and the program's own look-ups expect it).
    expect ".rpm relocation prefixes" "$(rpm_query PREFIXES)" "(none)"
    requires=$(rpm -qp --requires "$rpm_file" 2>/dev/null)
    for needed in xdg-utils 'libwebkit2gtk-4.1.so.0()(64bit)' 'libgtk-3.so.0()(64bit)'; do
        if echo "$requires" | grep -qxF "$needed"; then pass ".rpm requires $needed"; else
            fail ".rpm requires $needed"; fi
    done
else
    fail "cpack -G RPM makes ${OSTREL_PACKAGE}-${OSTREL_VERSION}-*.rpm"
    show_log "$work/cpack-rpm.log"
fi
finish
