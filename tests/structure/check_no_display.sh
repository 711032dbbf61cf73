#!/usr/bin/env bash
# Checks that programs that show nothing do not need the desktop window's
# library: none of the given programs may name SDL2 among its needed libraries.
# Usage: check_no_display.sh PROGRAM...
set -euo pipefail
failures=0
for program in "$@"; do
    if readelf -d "$program" | grep -q 'NEEDED.*SDL2'; then
        echo "$program links SDL2, though it shows no window" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "check_no_display: none of $# programs links SDL2"
