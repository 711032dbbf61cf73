#!/usr/bin/env bash
# The Windows build's tests: sets up and builds build-win32/ (scripts/setup-win32.sh),
# then runs its tests as .exe under Wine through CTest, and the end-to-end
# scenarios with the Windows programs, in 32-bit prefixes in a temporary folder
# with the Wine server kept warm for the whole run. Arguments go to CTest (and
# leave the scenarios out).
#
#   bash scripts/test-win32.sh [CTEST-ARGUMENT...]
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup-win32.sh

QX_WINE_BASE="$(mktemp -d "${TMPDIR:-/tmp}/qx-wine.XXXXXX")"
export QX_WINE_BASE
# shellcheck source=scripts/lib/wine-env.sh
source scripts/lib/wine-env.sh
cleanup() {
    qx_wine_server_stop
    rm -rf "$QX_WINE_BASE"
}
trap cleanup EXIT
qx_wine_server_start

build="$(realpath -m "${QX_WIN32_BUILD:-build-win32}")"
# A test program that passed can, rarely, still see its Wine process die of
# SIGSEGV while Wine tears the process down (twice in about 3000 runs here,
# each time after the program's own "[  PASSED  ]"): such a test runs once more,
# and the first failure stays in the output.
ctest --test-dir "$build" --output-on-failure --parallel "${QX_JOBS:-$(nproc)}" --timeout 900 \
    --repeat until-pass:2 "$@"

# The end-to-end scenarios of the Linux build's runner (build/, made by
# scripts/setup.sh), driving the Windows programs under Wine: the same table,
# the window display under Xvfb, closing it from the desktop and the --help of
# every Windows program among them; then the packages other zip writers made
# (tests/interop), installed by the Windows programs.
for runner in build/tests/e2e/tests_e2e build/tests/interop/tests_interop; do
    if [ "$#" -eq 0 ] && [ -x "$runner" ]; then
        QX_E2E_PROGRAMS="$build" QX_E2E_LAUNCHER="$here/scripts/wine-run.sh" QX_E2E_SUFFIX=.exe \
            "$runner" --gtest_brief=1
    fi
done

# The screens of the Windows build against the Linux build's for the same
# states: a device without a package (the check, the missing-package panel
# answered No, the closing screen's countdown), and the sample package's whole
# upgrade (every progress screen, the closing screen).
if [ "$#" -eq 0 ] && [ -x build/qxupgrader ] && [ -x build/tools/nandtool ] &&
    [ -x build/tools/samplegen ] && [ -x build/tools/fwpack ]; then
    screens="$QX_WINE_BASE/screens"
    build/tools/samplegen --out "$screens/sample" >/dev/null
    build/tools/fwpack build -o "$screens/sample.fwd" --os "$screens/sample/os" \
        --app "$screens/sample/app" >/dev/null
    # Real device time: at 20 times the pace a busy machine can miss a
    # countdown screen on one side, and the two series no longer pair up.
    run=(--time-scale 1 --answer no --no-progress --quiet)
    for state in no-package sample-package; do
        for side in linux windows; do
            device="$screens/$state/$side"
            mkdir -p "$device/fs/SD Card" "$device/fs/NAND Flash"
            build/tools/nandtool create "$device/nand.img" --factory >/dev/null
            if [ "$state" = sample-package ]; then
                cp "$screens/sample.fwd" "$device/fs/SD Card/VTQX40FWDATA.FWD"
            fi
        done
        echo "test-win32: the screens of a device with $state"
        build/qxupgrader --device "$screens/$state/linux" \
            --screenshot-dir "$screens/$state/linux-png" "${run[@]}"
        scripts/wine-run.sh "$build/qxupgrader.exe" --device "$screens/$state/windows" \
            --screenshot-dir "$screens/$state/windows-png" "${run[@]}"
        python3 tests/platform/win32/compare_screens.py "$screens/$state/linux-png" \
            "$screens/$state/windows-png"
    done
fi
