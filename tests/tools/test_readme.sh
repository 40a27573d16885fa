#!/usr/bin/env bash
# What the README says about the source tree and the product, against the tree and the build's
# values: the Layout table has a row for every top-level folder and names every document in
# docs/; the fault report goes to the address the packages name as their maintainer.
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

[ "$failures" -eq 0 ]
