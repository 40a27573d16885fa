#!/usr/bin/env bash
# What the README says about the source tree and the product, against the tree and the build's
# values: the Layout table has a row for every top-level folder and names every document in
# docs/; the fault report goes to the address the packages name as their maintainer; the waits it
# states are the ones the set-up script, the start page and the launcher have; it names every host
# the navigation rule keeps; the soak test's time limit it states follows the test's own budget a
# round; the metainfo check it describes is the one the packaging test runs.
#
#   test_readme.sh <README> <source folder> <maintainer, "Name <address>"> [<build folder>]
#
# With a build folder, the soak test's time limit there is checked against its rounds there.
#
# One line per check: PASS or FAIL; exits non-zero when any check fails.
set -uo pipefail
readme=$1 root=$2 maintainer=$3 build=${4:-}
failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "PASS: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
section() { sed -n "/^## $1\$/,/^## /p" "$readme"; }
names() { grep -qF -- "$2" <<<"$1"; }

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

# The soak test's time limit: its own budget a round (test_soak.py), and ctest's margin on top,
# as the README states them; the long run it shows, and the build folder's limit, agree with them.
soak_round=$(value tests/e2e/test_soak.py 's/^TIME_BUDGET = \([0-9]*\)\(\.0*\)\{0,1\} \* ROUNDS.*/\1/p')
check "the soak test has a budget a round" test -n "$soak_round"
commands=$(flat_section 'Two commands (Debian 12)')
check "the README states the soak's budget ($soak_round s a round)" \
    names "$commands" "gives itself $soak_round s a round"
margin=$(sed -n 's/.* s a round, and ctest stops it after that and \([0-9]*\) minutes more.*/\1/p' \
    <<<"$commands")
check "the README states ctest's margin on the soak's budget" test -n "$margin"
soak_limit() { echo $(($1 * ${soak_round:-0} + ${margin:-0} * 60)); }
long=$(sed -n 's/.*A longer run, \([0-9]*\) rounds, at most \([0-9,]*\) s:.*/\1 \2/p' <<<"$commands")
read -r long_rounds long_limit <<<"$long"
check "the README shows a longer soak run" test -n "$long_rounds"
check "the README's longer soak run sets its rounds ($long_rounds)" \
    names "$commands" "-DE2E_SOAK_ROUNDS=$long_rounds && sudo ctest --test-dir build -R e2e_soak"
check "the README's longer soak run has the limit of its rounds ($(soak_limit "${long_rounds:-0}") s)" \
    test "${long_limit//,/}" = "$(soak_limit "${long_rounds:-0}")"
if [ -n "$build" ]; then
    soak=$(ctest --test-dir "$build" -R '^e2e_soak$' --show-only=json-v1 2>/dev/null)
    if grep -q '"name" : "e2e_soak"' <<<"$soak"; then
        rounds=$(sed -n 's/.*"E2E_SOAK_ROUNDS=\([0-9]*\)".*/\1/p' <<<"$soak")
        limit=$(grep -A1 '"name" : "TIMEOUT"' <<<"$soak" | sed -n 's/.*"value" : \([0-9]*\).*/\1/p')
        check "the build hands the soak test its rounds (${rounds:-none})" test -n "$rounds"
        check "the build's soak limit (${limit:-none} s) is the limit of its rounds" \
            test "${limit:-none}" = "$(soak_limit "${rounds:-0}")"
    fi
fi

metainfo_check=$(grep -o 'appstreamcli validate --pedantic[a-z -]*--no-net' \
    "$root/tests/packaging/test_deb.sh" | head -n 1)
check "the packaging test checks the metainfo offline (--no-net)" test -n "$metainfo_check"
check "the README names the packaging test's metainfo check ($metainfo_check)" \
    names "$(flat_section Packages)" "\`$metainfo_check\`"

[ "$failures" -eq 0 ]
