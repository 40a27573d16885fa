#!/usr/bin/env bash
# What docs/bridge.md says of the bridge's refusals, against the sources: every refusal text that
# the window's readers (posted_message.cpp, call_text.cpp, bridge.cpp) and the web-process
# extension give a page is named in it, with its constant words.
#
#   test_bridge_doc.sh <source folder>
#
# One line per check: PASS or FAIL; exits non-zero when any check fails.
set -uo pipefail
root=$1
doc="$root/docs/bridge.md"
failures=0
# The document's words on one line, for texts that it wraps.
flat=$(tr -s ' \n' ' ' <"$doc")
readers=("$root"/veneer/src/{posted_message,call_text}.cpp "$root"/veneer/src/gtk/bridge.cpp)
# The constant start of each refusal, without the common prefix; C escapes read as the text
# they stand for ("\\u" is "\u").
texts=$( {
    grep -ohE '(fail|make_error|refusal)\("[^"]+' "${readers[@]}" | sed 's/^[a-z_]*("//'
    grep -ohE '"error":"[^"\\]+' "$root/veneer/webext/bridge_extension.cpp" "$root/veneer/src/gtk/bridge.cpp" |
        sed 's/^"error":"//'
} | sed -e 's/^invalid bridge message: //' -e 's/\\\\/\\/g' -e 's/)$//' -e 's/ *$//' | grep -v '^$' | sort -u)
[ -n "$texts" ] || { echo "FAIL: refusal texts found in the sources"; exit 1; }
while IFS= read -r text; do
    if grep -qF -- "$text" <<<"$flat"; then
        echo "PASS: docs/bridge.md names \"$text\""
    else
        echo "FAIL: docs/bridge.md names \"$text\""
        failures=$((failures + 1))
    fi
done <<<"$texts"
[ "$failures" -eq 0 ]
