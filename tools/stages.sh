# shellcheck shell=bash
# Stages of a long command (source this file): each stage runs to its end whatever the earlier
# ones did, so one failure hides none of the others, and the command ends with a summary.
#
#   stage <name> [--after <stage>]... -- <command> [args...]
#       runs the command in a subshell as the stage (an `exit` in it ends the stage only; the
#       caller's `set -e` does not reach into it, so a stage function chains its steps with &&);
#       a stage named by --after that did not pass makes this one skipped (its command does
#       not run)
#   stages_summary
#       prints one line per stage (passed, failed with its status, or skipped, with the time it
#       took), then "stages: N passed, N failed, N skipped"; returns 0 when every stage
#       passed, 1 otherwise

stage_names=()
stage_results=()
stage_notes=()

_stage_result() {
    local name=$1 i
    for i in "${!stage_names[@]}"; do
        [[ "${stage_names[$i]}" == "$name" ]] && { echo "${stage_results[$i]}"; return 0; }
    done
    echo "absent"
}

_stage_record() {
    stage_names+=("$1")
    stage_results+=("$2")
    stage_notes+=("$3")
}

stage() {
    local name=$1 blocker="" needed
    shift
    while [[ "${1:-}" == --after ]]; do
        needed=$2
        shift 2
        [[ -z "$blocker" && "$(_stage_result "$needed")" != passed ]] && blocker=$needed
    done
    [[ "${1:-}" == -- ]] && shift
    if [[ -n "$blocker" ]]; then
        echo "==> $name: skipped, $blocker did not pass"
        _stage_record "$name" skipped "$blocker did not pass"
        return 0
    fi
    echo "==> $name"
    local start=$SECONDS status=0
    ("$@") || status=$?
    local took="$(( (SECONDS - start) / 60 ))m $(( (SECONDS - start) % 60 ))s"
    if (( status == 0 )); then
        _stage_record "$name" passed "$took"
    else
        echo "==> $name failed (status $status)"
        _stage_record "$name" failed "status $status, $took"
    fi
    return 0
}

stages_summary() {
    local i passed=0 failed=0 skipped=0
    echo "==> summary"
    for i in "${!stage_names[@]}"; do
        printf '    %-8s %-24s %s\n' "${stage_results[$i]}" "${stage_names[$i]}" "${stage_notes[$i]}"
        case "${stage_results[$i]}" in
            passed) passed=$((passed + 1)) ;;
            failed) failed=$((failed + 1)) ;;
            *) skipped=$((skipped + 1)) ;;
        esac
    done
    # The closing line in the form test reports end with.
    echo "stages: $passed passed, $failed failed, $skipped skipped"
    (( failed == 0 && skipped == 0 ))
}
