#!/usr/bin/env bash
# The whole suite on the device's CPU class: the project built for 32-bit ARM
# (ARMv5TE, soft float) and every test run under qemu-arm as an ARM926.
#
#   bash scripts/test-arm.sh [plain|units|alignment|all]
#
# plain (the default): build-arm/; units: build-arm/ with the layers' unit tests
# only, not the campaigns, scenarios and interop packages (CI, whose alignment
# build runs them); alignment: build-arm-align/, built with -fsanitize=alignment,
# where any misaligned access fails its test; all: plain and alignment.
# The tests start the build's programs through the same emulator (an explicit
# qemu prefix, tests/support/ProgramPrefix.h); no binfmt_misc entry is needed.
# JOBS (default: every processor) builds and runs that many at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

mode="${1:-plain}"
case "$mode" in
plain | units) builds=(plain) ;;
alignment) builds=(alignment) ;;
all) builds=(plain alignment) ;;
-h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
*) echo "usage: $0 [plain|units|alignment|all]" >&2; exit 2 ;;
esac
selection=()
if [ "$mode" = units ]; then
    selection=(-LE '^(campaign|e2e|interop)$')
fi

for build in "${builds[@]}"; do
    if [ "$build" = alignment ]; then
        dir="$here/build-arm-align"
        bash scripts/setup-arm.sh --build "$dir" --alignment
    else
        dir="$here/build-arm"
        bash scripts/setup-arm.sh --build "$dir"
    fi
    echo "test-arm: the suite of $(basename "$dir") under qemu-arm"
    # Emulated runs on a busy machine: a failed test runs once more (seen: the
    # SDL window test finding no display once); the first failure stays in the output.
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$dir" --output-on-failure --parallel "${JOBS:-$(nproc)}" --timeout 900 \
        --repeat until-pass:2 "${selection[@]}"
done
