#!/usr/bin/env bash
# Checks the import tables of the Windows programs against docs/platforms.md:
# every function a program imports from a Windows library must be named on that
# page (in backticks), and no program may import from a library outside the
# page's set. Usage: check_imports.sh OBJDUMP DOC PROGRAM...
set -euo pipefail
if [ "$#" -lt 3 ] || [ "$1" = --help ]; then
    echo "usage: $0 OBJDUMP DOC PROGRAM..." >&2
    exit 2
fi
objdump="$1"
doc="$2"
shift 2
allowed_libraries=" kernel32.dll user32.dll gdi32.dll msimg32.dll comctl32.dll msvcrt.dll advapi32.dll "

failures=0
for program in "$@"; do
    imports="$("$objdump" -p "$program" |
        awk '/DLL Name:/ { dll = tolower($3) }
             /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $NF }')"
    if [ -z "$imports" ]; then
        echo "$program: no import table read" >&2
        failures=$((failures + 1))
        continue
    fi
    while read -r library function; do
        case "$allowed_libraries" in
        *" $library "*) ;;
        *)
            echo "$(basename "$program"): imports $library!$function: a library outside docs/platforms.md's set"
            failures=$((failures + 1))
            continue
            ;;
        esac
        # The C runtime's functions are the device's C runtime; not listed one by one.
        [ "$library" = msvcrt.dll ] && continue
        if ! grep -qF "\`$function\`" "$doc"; then
            echo "$(basename "$program"): imports $library!$function, which docs/platforms.md does not list (add it with its Windows CE counterpart)"
            failures=$((failures + 1))
        fi
    done <<<"$imports"
done
if [ "$failures" -ne 0 ]; then
    echo "check_imports: $failures import(s) not listed in $doc"
    exit 1
fi
echo "check_imports: every import of $# program(s) is listed in $doc"
