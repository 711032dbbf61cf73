#!/usr/bin/env bash
# The Windows build's tests: sets up and builds build-win32/ (scripts/setup-win32.sh),
# then runs its tests as .exe under Wine through CTest, in a 32-bit prefix in a
# temporary folder with one Wine server kept warm for the whole run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup-win32.sh

QX_WINE_BASE="$(mktemp -d "${TMPDIR:-/tmp}/qx-wine.XXXXXX")"
export QX_WINE_BASE
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
cleanup() {
    qx_wine_server_stop
    rm -rf "$QX_WINE_BASE"
}
trap cleanup EXIT
qx_wine_server_start

ctest --test-dir "${QX_WIN32_BUILD:-build-win32}" --output-on-failure \
    --parallel "${QX_JOBS:-$(nproc)}" --timeout 900 "$@"
