#!/usr/bin/env bash
# Checks that programs that show nothing carry nothing of the screen:
# - none of the programs after --shows-nothing needs the desktop window's
#   libraries (SDL2, X11) or calls into them, FreeType or fontconfig (the
#   text renderer), whatever the linker was told: the calls are read from the
#   dynamic symbols the program imports;
# - none of the programs after --draws-nothing holds a function of the
#   platform's windows, GDI and text library (the archive after --gui), so
#   that a program that only reads and writes files and the chip does not
#   carry the windows along.
# Usage: check_no_display.sh --gui ARCHIVE --shows-nothing PROGRAM...
#                            [--draws-nothing PROGRAM...]
set -euo pipefail
gui="" shows=() draws=() list=""
while [ "$#" -gt 0 ]; do
    case "$1" in
    --gui) gui="${2:?--gui needs an archive}"; shift 2; continue ;;
    --shows-nothing) list=shows ;;
    --draws-nothing) list=draws ;;
    *)
        case "$list" in
        shows) shows+=("$1") ;;
        draws) draws+=("$1") ;;
        *) echo "usage: $0 --gui ARCHIVE --shows-nothing PROGRAM... [--draws-nothing PROGRAM...]" >&2
           exit 2 ;;
        esac
        ;;
    esac
    shift
done
if [ -z "$gui" ] || [ "${#shows[@]}" -eq 0 ]; then
    echo "usage: $0 --gui ARCHIVE --shows-nothing PROGRAM... [--draws-nothing PROGRAM...]" >&2
    exit 2
fi

# Readable names where c++filt is at hand.
demangle() {
    if command -v c++filt >/dev/null; then c++filt; else cat; fi
}

failures=0
for program in "${shows[@]}"; do
    if readelf -d "$program" | grep -qE 'NEEDED.*(SDL2|libX11)'; then
        echo "$program links the desktop window's libraries, though it shows no window" >&2
        failures=$((failures + 1))
    fi
    # SDL2, X11, FreeType and fontconfig functions the program calls.
    calls="$(readelf -W --dyn-syms "$program" |
        awk '$7 == "UND" && $8 ~ /^(SDL_|X[A-Z]|FT_|Fc[A-Z])/ { sub(/@.*/, "", $8); print $8 }' |
        sort -u | head -n 5 | tr '\n' ' ')"
    if [ -n "$calls" ]; then
        echo "$program calls the screen's libraries, though it shows nothing: $calls" >&2
        failures=$((failures + 1))
    fi
done

if [ "${#draws[@]}" -gt 0 ]; then
    # The functions the library defines (strong symbols only: an inline
    # function of a shared header may be defined by any object).
    defined="$(readelf -sW "$gui" | awk '$4 == "FUNC" && $5 == "GLOBAL" && $7 != "UND" { print $8 }' |
        sort -u)"
    if [ -z "$defined" ]; then
        echo "$gui defines no functions: not the platform's screen library" >&2
        exit 2
    fi
    for program in "${draws[@]}"; do
        held="$(readelf -sW "$program" | awk '$4 == "FUNC" && $7 != "UND" { print $8 }' | sort -u |
            comm -12 - <(echo "$defined") | head -n 3 | demangle | tr '\n' ';')"
        if [ -n "$held" ]; then
            echo "$program holds functions of $(basename "$gui"), though it draws nothing: $held" >&2
            failures=$((failures + 1))
        fi
    done
fi

[ "$failures" -eq 0 ] &&
    echo "check_no_display: ${#shows[@]} programs show nothing, ${#draws[@]} of them draw nothing"
