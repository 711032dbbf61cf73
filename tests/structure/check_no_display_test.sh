#!/usr/bin/env bash
# The display check on a program that shows a window and draws (the upgrader):
# each rule refuses it with a line that names it.
# Usage: check_no_display_test.sh GUI_ARCHIVE UPGRADER
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check_no_display.sh"
gui="${1:?usage: check_no_display_test.sh GUI_ARCHIVE UPGRADER}"
upgrader="${2:?usage: check_no_display_test.sh GUI_ARCHIVE UPGRADER}"

failed=0
expect_refusal() { # expect_refusal NAME MESSAGE ARGUMENT...
    local name="$1" message="$2" out status=0
    shift 2
    out="$(bash "$check" --gui "$gui" "$@" 2>&1)" || status=$?
    if [ "$status" -eq 0 ] || ! grep -qF -- "$message" <<<"$out"; then
        echo "FAIL $name: expected a refusal naming '$message', got (status $status):"$'\n'"$out"
        failed=1
    else
        echo "ok   $name"
    fi
}

expect_refusal WindowLibraries "links the desktop window's libraries" --shows-nothing "$upgrader"
expect_refusal TextRenderer "calls the screen's libraries" --shows-nothing "$upgrader"
expect_refusal WindowsAndGdi "holds functions of $(basename "$gui")" \
    --shows-nothing "$upgrader" --draws-nothing "$upgrader"
exit "$failed"
