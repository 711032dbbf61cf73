#!/usr/bin/env bash
# Checks that every C++ source the project tracks is formatted with the
# project's .clang-format (clang-format-14), naming each file that is not;
# with --fix, formats them in place instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

mode=check
case "${1:-}" in
    "") ;;
    --fix) mode=fix ;;
    -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; echo "usage: scripts/format.sh [--fix]"; exit 0 ;;
    *) echo "format.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "format.sh: $formatter is not installed (scripts/setup.sh)" >&2; exit 1; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "$mode" = fix ]; then
    "$formatter" -i "${files[@]}"
    exit 0
fi
# One run over every file; each misformatted line is reported as FILE:LINE:COL: error.
mapfile -t bad < <("$formatter" --dry-run --Werror "${files[@]}" 2>&1 |
    sed -n -E 's/^([^:]+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' | sort -u)
if [ "${#bad[@]}" -gt 0 ]; then
    echo "format.sh: ${#bad[@]} file(s) differ from .clang-format (scripts/format.sh --fix formats them):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "format.sh: ${#files[@]} files formatted as .clang-format asks"
