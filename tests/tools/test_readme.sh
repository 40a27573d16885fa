#!/usr/bin/env bash
# What the README says about the source tree and the product, against the tree and the build's
# values: the Layout table has a row for every top-level folder and names every document in
# docs/; the fault report goes to the address the packages name as their maintainer; the waits it
# states are the ones the set-up script, the start page and the launcher have; it names every host
# the navigation rule keeps; the metainfo check it describes is the one the packaging test runs.
#
#   test_readme.sh <README> <source folder> <maintainer, "Name <address>">
#
# One line per check: PASS or FAIL; exits non-zero when any check fails.
set -uo pipefail
readme=$1 root=$2 maintainer=$3
failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "PASS: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
section() { sed -n "/^## $1\$/,/^## /p" "$readme"; }
names() { grep -qF "$2" <<<"$1"; }

layout=$(section Layout)
# The folders the repository tracks (in an unpacked source archive, the folders there are).
if git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1; then
    folders=$(git -C "$root" ls-files -z | tr '\0' '\n' | sed -n 's|^\([^/]*\)/.*|\1|p' | sort -u)
else
    folders=$(find "$root" -mindepth 1 -maxdepth 1 -type d ! -name 'build*' ! -name '.*' \
        -printf '%f\n' | sort)
fi
for folder in $folders; do
    [[ $folder == .* ]] && continue
    check "the Layout table has a row for $folder/" names "$layout" "| \`$folder/\` |"
done
for doc in "$root"/docs/*.md; do
    check "the Layout table names docs/${doc##*/}" names "$layout" "\`${doc##*/}\`"
done

address=$(sed -n 's/.*<\(.*\)>.*/\1/p' <<<"$maintainer")
check "the maintainer has an address ($maintainer)" test -n "$address"
check "Reporting a fault names $address" names "$(section 'Reporting a fault')" "$address"

# The words of a section on one line, for phrases that the text may wrap.
flat_section() { section "$1" | tr -s ' \n' ' '; }
# value <file> <sed expression that prints a number>: that number, or nothing.
value() { sed -n "$2" "$root/$1" | head -n 1; }

bound=$(value tools/install-deps.sh 's/.*INSTALL_DEPS_WAIT_SECONDS:-\([0-9]*\)}.*/\1/p')
check "install-deps.sh has a bound on its waits" test -n "$bound"
check "the README states install-deps.sh's bound ($bound s) as one wait in all" \
    names "$(flat_section 'Two commands (Debian 12)')" "up to $((bound / 60)) minutes in all"

window=$(flat_section 'In the window')
check_wait() {
    local what=$1 seconds=$2 text=$3
    check "$what is a number of seconds ($seconds)" test -n "$seconds"
    check "the README's In the window says $what: \"${text//@/$seconds}\"" \
        names "$window" "${text//@/$seconds}"
}
check_wait "the start page's check gives up" \
    "$(value desktop/index.html 's/.*const TIMEOUT = \([0-9]*\)000;.*/\1/p')" "gives up after @ s"
check_wait "the window shows after the page loaded" \
    "$(value src/lib.hpp 's/.*PAGE_REVEAL_DELAY{\([0-9]*\), 500.000.000}.*/\1.5/p')" \
    "it shows @ s after the application's page has loaded"
check_wait "the window shows at the latest" \
    "$(value src/lib.hpp 's/.*STARTUP_REVEAL_DELAY{\([0-9]*\), 0}.*/\1/p')" \
    "the window shows @ s after it was made at the latest"

# The hosts the navigation rule keeps: the README's opening, where it first says what the window
# keeps, and In the window name each of them.
remote=$(value CMakeLists.txt 's/^set(OSTREL_REMOTE_HOST "\([^"]*\)".*/\1/p')
check "the build has a default remote host" test -n "$remote"
kept=$(sed -n '/ALLOWED_HOSTS{/,/};/p' "$root/src/lib.hpp" | tr -s ' \n' ' ' |
    sed -n 's/.*ALLOWED_HOSTS{\([^}]*\)}.*/\1/p' | tr ',' '\n' | sed 's/^ *//; s/ *$//' |
    sed "s/^REMOTE_WWW_HOST\$/www.$remote/; s/^REMOTE_HOST\$/$remote/; s/^\"\(.*\)\"\$/\1/")
check "the navigation rule keeps hosts" test -n "$kept"
opening=$(sed -n '1,/^## /p' "$readme" | tr -s ' \n' ' ')
for host in $kept; do
    check "the README's opening names the kept host $host" names "$opening" "\`$host\`"
    check "the README's In the window names the kept host $host" names "$window" "\`$host\`"
done

metainfo_check=$(grep -o 'appstreamcli validate --pedantic[a-z -]*--no-net' \
    "$root/tests/packaging/test_deb.sh" | head -n 1)
check "the packaging test checks the metainfo offline (--no-net)" test -n "$metainfo_check"
check "the README names the packaging test's metainfo check ($metainfo_check)" \
    names "$(flat_section Packages)" "\`$metainfo_check\`"

[ "$failures" -eq 0 ]
