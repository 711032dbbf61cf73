#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's 32-bit prefix: the CTest
# emulator of the Windows build, and the scenario runner's launcher of the
# Windows programs. The prefixes live below QX_WINE_BASE (scripts/test-win32.sh
# sets a temporary one; else one per user in the temporary folder) and are made
# on first use: with the null display driver, or with the X11 driver (a prefix
# of its own) when QX_WINE_DISPLAY=x11 or the program is given --display window.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
previous=""
for arg in "$@"; do
    if [ "$previous" = --display ] && [ "$arg" = window ]; then
        export QX_WINE_DISPLAY=x11
    fi
    previous="$arg"
done
# shellcheck source=scripts/lib/wine-env.sh
source "$here/lib/wine-env.sh"
qx_wine_prepare
exec wine "$@"
