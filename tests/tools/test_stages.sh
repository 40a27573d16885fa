#!/usr/bin/env bash
# The stage runner of tools/test.sh: every stage runs whatever the earlier ones did, a stage
# after a failed one is skipped, and the summary names every stage and fails when any did not
# pass. One line per case: PASS or FAIL; exits non-zero when any case fails.
set -uo pipefail
stages=$(cd "$(dirname "$0")/../../tools" && pwd)/stages.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/test-stages.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# case <name> <expected status> <script> <expected summary lines, one per stage>...
# The script calls `stage`; a stage's command `ran X` leaves a mark, `ran X; exit N` fails.
case_() {
    local name=$1 want_status=$2 script=$3
    shift 3
    rm -f "$work"/ran.*
    local out status=0
    out=$(cd "$work" && bash -c "set -euo pipefail; source '$stages'
        ran() { : > \"ran.\$1\"; }
        $script
        stages_summary" 2>&1) || status=$?
    local problems=()
    (( status == want_status )) || problems+=("status $status, expected $want_status")
    local summary
    summary=$(sed -n '/^==> summary$/,$p' <<<"$out" | sed -n 's/^    //p' | tr -s ' ')
    local want
    want=$(printf '%s\n' "$@")
    # shellcheck disable=SC2001
    [[ "$(sed 's/,\{0,1\} [0-9]*m [0-9]*s$//' <<<"$summary")" == "$want" ]] \
        || problems+=("summary:"$'\n'"$summary"$'\n'"expected:"$'\n'"$want")
    if (( ${#problems[@]} == 0 )); then
        echo "PASS: $name"
    else
        echo "FAIL: $name: ${problems[*]}"
        while IFS= read -r line; do echo "    | $line"; done <<<"$out"
        failures=$((failures + 1))
    fi
}

# marks <name> <expected marks>: the stages whose commands ran, in order of name.
marks() {
    local got="" file
    for file in "$work"/ran.*; do [[ -e "$file" ]] && got+="${file##*/ran.} "; done
    if [[ "$got" == "$2" ]]; then echo "PASS: $1 ran: $got"; else
        echo "FAIL: $1 ran \"$got\", expected \"$2\""; failures=$((failures + 1)); fi
}

case_ "every stage passes" 0 \
    'stage a -- ran a; stage b --after a -- ran b' \
    "passed a" "passed b"
marks "every stage passes" "a b "

case_ "a failed stage hides none of the later ones" 1 \
    'stage a -- false; stage b -- ran b; stage c -- ran c' \
    "failed a status 1" "passed b" "passed c"
marks "a failed stage hides none of the later ones" "b c "

case_ "a stage after a failed one is skipped, the others still run" 1 \
    'stage build -- bash -c "exit 3"; stage tests --after build -- ran tests; stage fuzz -- ran fuzz' \
    "failed build status 3" "skipped tests build did not pass" "passed fuzz"
marks "a stage after a failed one is skipped, the others still run" "fuzz "

case_ "an exit in a stage's command ends that stage only" 1 \
    'stage a -- eval "exit 7"; stage b -- ran b' \
    "failed a status 7" "passed b"
marks "an exit in a stage's command ends that stage only" "b "

case_ "a stage after a skipped one is skipped too" 1 \
    'stage a -- false; stage b --after a -- ran b; stage c --after b -- ran c' \
    "failed a status 1" "skipped b a did not pass" "skipped c b did not pass"
marks "a stage after a skipped one is skipped too" ""

case_ "a stage after one that never ran is skipped" 1 \
    'stage b --after nowhere -- ran b' \
    "skipped b nowhere did not pass"

case_ "a stage after several runs only when all of them passed" 1 \
    'stage a -- ran a; stage b -- false; stage c --after a --after b -- ran c' \
    "passed a" "failed b status 1" "skipped c b did not pass"
marks "a stage after several runs only when all of them passed" "a "

# The summary's last line counts the stages in the form test reports end with.
closing=$(cd "$work" && bash -c "set -uo pipefail; source '$stages'
    stage a -- true; stage b -- false; stage c --after b -- true; stage d -- true
    stages_summary" 2>&1 | tail -n 1)
if [[ "$closing" == "stages: 2 passed, 1 failed, 1 skipped" ]]; then echo "PASS: closing line"
else echo "FAIL: closing line \"$closing\""; failures=$((failures + 1)); fi

if (( failures > 0 )); then echo "stages: $failures check(s) failed"; exit 1; fi
echo "stages: all checks passed"
