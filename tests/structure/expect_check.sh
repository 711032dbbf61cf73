# Sourced by the checks' tests: `expect pass|fail NAME [MESSAGE]` runs the check
# ($check) on the tree in $work/tree and wants it to pass, or to fail with a
# line holding MESSAGE; a miss sets failed=1.
failed=0
expect() {
    local want="$1" name="$2" message="${3:-}" out status=0
    out="$(bash "$check" "$work/tree" 2>&1)" || status=$?
    if [ "$want" = pass ] && [ "$status" -ne 0 ]; then
        echo "FAIL $name: the check refused a clean tree:"$'\n'"$out"
        failed=1
    elif [ "$want" = fail ] && { [ "$status" -eq 0 ] || ! grep -qF -- "$message" <<<"$out"; }; then
        echo "FAIL $name: expected a failure naming '$message', got (status $status):"$'\n'"$out"
        failed=1
    else
        echo "ok   $name"
    fi
}
