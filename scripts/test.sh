#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs the whole test suite.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 900
# The Windows back end: the same layers built with MinGW-w64, their tests under Wine.
bash scripts/test-win32.sh
# The same suite on the device's CPU class, under qemu (QX_TEST_ARM=0 skips it;
# QX_TEST_ARM=units runs the layers' unit tests only, see scripts/test-arm.sh).
case "${QX_TEST_ARM:-1}" in
0) ;;
units) bash scripts/test-arm.sh units ;;
*) bash scripts/test-arm.sh ;;
esac
