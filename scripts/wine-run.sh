#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's 32-bit prefix: the CTest
# emulator of the Windows build, and the scenario runner's way to start the
# Windows programs. The prefix is WINEPREFIX when set (scripts/test-win32.sh sets
# a temporary one), else one per user in the temporary folder; it is made on
# first use, with the null display driver unless QX_WINE_DISPLAY=x11.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/wine-env.sh
source "$here/wine-env.sh"
qx_wine_prepare
exec wine "$@"
