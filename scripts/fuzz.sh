#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz, clang with libFuzzer and the address and
# undefined-behaviour checks) and runs each one for a bounded time, up to one
# target per processor at once.
#
#   scripts/fuzz.sh [--seconds N] [--target NAME]... [--jobs N]
#
# Each target starts from a copy of its seeds in build-fuzz/fuzz-runs/<target>/
# (the seeds, tests/fuzz/corpus/<target>/, stay as they are; PackageToolsFuzzer
# starts from PackageFuzzer's seeds and dictionary). A crash, a leak, a hang
# (one input running longer than 10 s) or running out of memory fails the run;
# the input that did it is kept in that target's artifacts/ folder. The table of
# results is printed and written to build-fuzz/fuzz-summary.txt.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

seconds=60
jobs="$(nproc)"
targets=()
while (($#)); do
    case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "fuzz.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

build="$here/build-fuzz"
# shellcheck source=scripts/lib/configure.sh
source scripts/lib/configure.sh
qx_configure fuzz
cmake --build "$build" --target fuzz_targets

known=()
for source in tests/fuzz/*Fuzzer.cpp; do
    known+=("$(basename "$source" .cpp)")
done
if ((${#targets[@]} == 0)); then
    targets=("${known[@]}")
fi
for target in "${targets[@]}"; do
    if [[ ! " ${known[*]} " == *" $target "* ]]; then
        echo "fuzz.sh: no target '$target' (targets: ${known[*]})" >&2
        exit 2
    fi
done

# Largest input per target: enough for the formats, small enough to stay quick.
max_len() {
    case "$1" in
    PackageFuzzer | PackageToolsFuzzer | ZipFuzzer) echo 65536 ;;
    BitmapFuzzer) echo 16384 ;;
    TextResourceFuzzer) echo 8192 ;;
    DeviceConfigFuzzer) echo 4096 ;;
    NandInfoFuzzer) echo 512 ;;
    *) echo 4096 ;;
    esac
}

# Extra options per target: NandInfoFuzzer runs fewer inputs a second, so it
# uses its whole length from the start rather than growing it slowly.
extra_options() {
    case "$1" in
    NandInfoFuzzer) echo "-len_control=0" ;;
    esac
}

# The seeds and dictionary a target starts from: the tools' package readers
# read the same files as the upgrader's package target.
seeds_of() {
    case "$1" in
    PackageToolsFuzzer) echo PackageFuzzer ;;
    *) echo "$1" ;;
    esac
}

runs="$build/fuzz-runs"
run_one() {
    local target="$1"
    local work="$runs/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp -r "tests/fuzz/corpus/$(seeds_of "$target")/." "$work/corpus/"
    local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
        -max_len="$(max_len "$target")" -detect_leaks=1 -print_final_stats=1
        -artifact_prefix="$work/artifacts/")
    if [[ -f "tests/fuzz/$(seeds_of "$target").dict" ]]; then
        options+=(-dict="$here/tests/fuzz/$(seeds_of "$target").dict")
    fi
    # shellcheck disable=SC2207
    options+=($(extra_options "$target"))
    local lsan="detect_leaks=1"
    if [[ -f tests/fuzz/lsan.supp ]]; then
        lsan+=":suppressions=$here/tests/fuzz/lsan.supp"
    fi
    local status=0
    (cd "$work" && ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" \
        LSAN_OPTIONS="$lsan" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        timeout --kill-after=30 $((seconds + 300)) \
        "$build/tests/fuzz/$target" "${options[@]}" corpus >log.txt 2>&1) || status=$?
    echo "$status" >"$work/status"
}

echo "fuzzing ${targets[*]} for ${seconds} s each, ${jobs} at once"
for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
    run_one "$target" &
done
wait

# What one run did: executions, coverage at the start and the end, the result.
summary="$build/fuzz-summary.txt"
failed=0
{
    printf '%-20s %12s %10s %10s %8s  %s\n' target executions cov_start cov_end new_cov result
    for target in "${targets[@]}"; do
        work="$runs/$target"
        log="$work/log.txt"
        status="$(cat "$work/status")"
        executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
        start="$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$log" | head -1)"
        end="$(sed -n 's/.*\(DONE\|NEW\|REDUCE\|pulse\|INITED\) *cov: \([0-9]*\).*/\2/p' "$log" | tail -1)"
        result=ok
        if [[ "$status" != 0 ]]; then
            if grep -q 'ERROR: LeakSanitizer' "$log"; then
                result=leak
            elif grep -q 'ALARM: working on the last Unit' "$log"; then
                result=hang
            elif grep -q 'out-of-memory' "$log"; then
                result=oom
            else
                result=crash
            fi
            artifact="$(ls -1 "$work/artifacts" 2>/dev/null | head -1)"
            result+=" (${artifact:+$work/artifacts/$artifact, }log $log)"
        fi
        printf '%-20s %12s %10s %10s %8s  %s\n' "$target" "${executions:-0}" "${start:-0}" \
            "${end:-0}" "+$((${end:-0} - ${start:-0}))" "$result"
    done
} >"$summary"
cat "$summary"
if grep -qv '  ok$' <(tail -n +2 "$summary"); then
    failed=1
    echo "fuzz.sh: a target failed; the inputs are kept in its artifacts folder" >&2
fi
exit "$failed"
