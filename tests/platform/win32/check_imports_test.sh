#!/usr/bin/env bash
# The import check itself: it passes with the page as it is, and fails, naming
# the function, when the page leaves out a function the program imports.
# Usage: check_imports_test.sh OBJDUMP DOC PROGRAM
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
objdump="$1"
doc="$2"
program="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bash "$here/check_imports.sh" "$objdump" "$doc" "$program" >/dev/null

# The page without BitBlt, which every drawing of the upgrader needs.
sed 's/`BitBlt`/BitBlt/g' "$doc" >"$work/platforms.md"
if output="$(bash "$here/check_imports.sh" "$objdump" "$work/platforms.md" "$program")"; then
    echo "check_imports_test: an unlisted BitBlt was not found" >&2
    exit 1
fi
grep -q 'GDI32.dll!BitBlt\|gdi32.dll!BitBlt' <<<"$output" || {
    echo "check_imports_test: the failure does not name BitBlt: $output" >&2
    exit 1
}
echo "check_imports_test: passed"
