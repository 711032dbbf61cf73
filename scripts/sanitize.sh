#!/usr/bin/env bash
# Runs the tests under the sanitizers:
#   address  the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
#            (build-asan)
#   thread   the threaded tests (controller, worker, messages, timers) under
#            ThreadSanitizer (build-tsan)
#   all      both (the default)
# Any finding fails the run. Needs the packages of scripts/setup.sh. JOBS
# (default: every processor) builds and tests that many at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

usage() {
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "usage: scripts/sanitize.sh [address|thread|all]"
}

what="${1:-all}"
case "$what" in
    address | thread | all) ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
esac

jobs="${JOBS:-$(nproc)}"
supp="$here/tests/sanitizers"

# shellcheck source=scripts/lib/configure.sh
source scripts/lib/configure.sh

run_address() {
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite (build-asan)"
    qx_configure asan
    cmake --build build-asan --parallel "$jobs"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
        ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 1800
}

run_thread() {
    echo "== ThreadSanitizer: controller, worker, messages and timers (build-tsan)"
    qx_configure tsan
    cmake --build build-tsan --parallel "$jobs" --target tests_app tests_platform
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --timeout 1800 \
        -L '^(app|platform)$'
}

case "$what" in
    address) run_address ;;
    thread) run_thread ;;
    all) run_address; run_thread ;;
esac
echo "sanitizers: $what clean"
