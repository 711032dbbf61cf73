#!/usr/bin/env bash
# Builds the benchmark programs (Release, in their own build folder), runs each
# of them with repetitions, keeps the best repetition of every benchmark and
# prints one table: figure, value, reference, ratio (value / reference), target
# and whether it is met. Exits non-zero when a target is missed.
#
#   bash scripts/bench.sh [--repetitions N] [--build DIR] [--markdown]
#
# The JSON of every program, and the report, stay in DIR/bench-results/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
repetitions=5
markdown=0
while [[ $# -gt 0 ]]; do
    case "$1" in
    --repetitions) repetitions="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --markdown) markdown=1; shift ;;
    -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "usage: $0 [--repetitions N] [--build DIR] [--markdown]" >&2; exit 2 ;;
    esac
done

# shellcheck source=scripts/lib/bench-report.sh
source "$here/scripts/lib/bench-report.sh"
# shellcheck source=scripts/lib/configure.sh
source "$here/scripts/lib/configure.sh"

programs=()
for source in "$here"/bench/*.cpp; do
    programs+=("$(basename "$source" .cpp)")
done

# The preset "bench": the project's ordinary optimisation (-O2), without debug
# information.
qx_configure bench -B "$build"
cmake --build "$build" --target "${programs[@]}" >/dev/null

results="$build/bench-results"
mkdir -p "$results"
for program in "${programs[@]}"; do
    echo "running $program ..." >&2
    "$build/bench/$program" --benchmark_repetitions="$repetitions" \
        --benchmark_enable_random_interleaving=true \
        --benchmark_format=json --benchmark_out_format=json \
        --benchmark_out="$results/$program.json" >/dev/null
done

# The figures as a report (scripts/lib/bench-report.sh), kept beside the JSON.
python3 - "$results" <<'EOF' >"$results/report.txt"
import glob, json, os, platform, subprocess, sys

results_dir = sys.argv[1]

# The best repetition of each benchmark: least CPU time per iteration.
best = {}
context = {}
for path in sorted(glob.glob(os.path.join(results_dir, "*.json"))):
    with open(path) as f:
        data = json.load(f)
    context = data.get("context", context)
    for run in data["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["run_name"].split("/")[0]
        if name not in best or run["cpu_time"] < best[name]["cpu_time"]:
            best[name] = run

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def seconds(run, key="cpu_time"):
    return run[key] * UNIT[run["time_unit"]]

def need(*names):
    missing = [n for n in names if n not in best]
    if missing:
        sys.exit("missing or failed benchmarks: " + ", ".join(missing))
    return [best[n] for n in names]

rows = []  # figure, value, reference, ratio, target text, met (True/False/None)

def row(figure, value, reference, ratio, target="", met=None):
    rows.append((figure, value, reference, ratio, target, met))

gb = lambda run: run["bytes_per_second"] / 1e9
mb = lambda run: run["bytes_per_second"] / 1e6
mcalls = lambda run: run["items_per_second"] / 1e6

ecc, ecc_mis, ref = need("BM_NandEccCompute", "BM_NandEccComputeMisaligned", "BM_RefEccCompute")
r = gb(ecc) / gb(ref)
row("NandEcc_Compute, 512-byte chunks", f"{gb(ecc):.1f} GB/s", f"{gb(ref):.2f} GB/s byte table",
    f"{r:.1f}", ">= 12x", r >= 12)
row("NandEcc_Compute, misaligned chunks", f"{gb(ecc_mis):.1f} GB/s",
    f"{gb(ref):.2f} GB/s byte table", f"{gb(ecc_mis) / gb(ref):.1f}")

for case, label in (("Clean", "clean"), ("OneBit", "one bit flipped")):
    ours, theirs = need(f"BM_NandEccCorrect{case}", f"BM_RefEccCorrect{case}")
    row(f"NandEcc_Correct, {label}", f"{mcalls(ours):.1f} M checks/s",
        f"{mcalls(theirs):.1f} M checks/s byte table", f"{mcalls(ours) / mcalls(theirs):.2f}")

page, copy = need("BM_NandPageWriteAndReadBack", "BM_MemcpyPageWriteAndReadBack")
row("Page program + read-back, driver on the simulated chip",
    f"{seconds(page) * 1e6:.2f} us/page ({gb(page):.2f} GB/s)",
    f"{gb(copy):.1f} GB/s memcpy", f"{gb(page) / gb(copy):.3f}")

block, = need("BM_ValidateBlock")
flash_block = block["flash_seconds"]
row("ValidateBlock, one block (host CPU)", f"{seconds(block) * 1e3:.3f} ms",
    f"{flash_block * 1e3:.1f} ms device flash", f"{seconds(block) / flash_block:.4f}")

# Extraction against plain inflate from the paired benchmark, which runs the
# three in turn in every iteration: its ratio does not follow the machine's load.
paired, = need("BM_ZipExtractPaired")
entry = paired["entry_bytes"]
extract_mb = entry / paired["extract_seconds"] / 1e6
inflate_mb = entry / paired["inflate_seconds"] / 1e6
inflate_crc_mb = entry / paired["inflate_crc_seconds"] / 1e6
r = extract_mb / inflate_mb
row("ExtractToMemory, 18 MiB entry in 16 KiB pieces", f"{extract_mb:.0f} MB/s",
    f"{inflate_mb:.0f} MB/s plain zlib inflate", f"{r:.3f}", ">= 0.9", r >= 0.9)
row("plain zlib inflate + zlib crc32 (for comparison)", f"{inflate_crc_mb:.0f} MB/s",
    f"{inflate_mb:.0f} MB/s plain zlib inflate", f"{inflate_crc_mb / inflate_mb:.3f}")

up, = need("BM_OsUpgrade18MiB")
pages = up["image_pages"]
flash = up["flash_seconds"]
cpu, wall = seconds(up), seconds(up, "real_time")
r = cpu / flash
row("Whole OS upgrade, 18 MiB NK: host CPU", f"{cpu:.3f} s", f"{flash:.2f} s device flash",
    f"{r:.4f}", "< 0.1", r < 0.1)
row("Whole OS upgrade: host wall time", f"{wall:.3f} s", f"{flash:.2f} s device flash",
    f"{wall / flash:.4f}")
row("  per programmed page: host CPU", f"{cpu / pages * 1e6:.1f} us",
    f"{flash / pages * 1e3:.2f} ms device flash", f"{cpu / flash:.4f}")
row("  per programmed page: host wall", f"{wall / pages * 1e6:.1f} us",
    f"{flash / pages * 1e3:.2f} ms device flash", f"{wall / flash:.4f}")
archive = up["archive_bytes"]
heap = up["peak_heap_bytes"]
mib = 1024 * 1024
row("Whole OS upgrade: peak heap", f"{heap / mib:.2f} MiB", f"{archive / mib:.2f} MiB archive",
    f"{heap / archive:.3f}", "<= archive + 1 MiB", heap <= archive + mib)
row("  flash operations per upgrade",
    f"{up['page_programs']:.0f} programs, {up['page_reads']:.0f} reads, "
    f"{up['block_erases']:.0f} erases", f"{up['bus_bytes'] / 1e6:.1f} MB on the bus", "")

# Installing into one folder: the cost per entry must not grow with the folder.
small, large = need("BM_InstallOneFolder10000", "BM_InstallOneFolder65535")
per_entry = lambda run: seconds(run) / run["entries"]
for run in (small, large):
    row(f"Application step, {run['entries']:,.0f} files into one folder: host CPU",
        f"{seconds(run):.2f} s ({per_entry(run) * 1e6:.0f} us an entry)",
        f"{seconds(run, 'real_time'):.2f} s wall", "")
r = per_entry(large) / per_entry(small)
row("  per entry, 65,535 files against 10,000", f"{per_entry(large) * 1e6:.0f} us",
    f"{per_entry(small) * 1e6:.0f} us", f"{r:.2f}", "< 2 (linear)", r < 2)

def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"

def compiler():
    try:
        return subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except Exception:
        return "unknown"

print(f"machine: {cpu_model()}, {os.cpu_count()} logical cores, "
      f"load average {os.getloadavg()[0]:.1f}; {compiler()}; "
      f"benchmark library built as {context.get('library_build_type', '?')}")
print()
verdict = lambda met: "" if met is None else ("pass" if met else "FAIL")
for line in [("Figure", "Value", "Reference", "Ratio", "Target", "Result")] + \
        [(f, v, ref, ratio, t, verdict(m)) for f, v, ref, ratio, t, m in rows]:
    print("\t".join(line))
EOF
if [ "$markdown" -eq 1 ]; then
    qx_bench_report --markdown <"$results/report.txt"
else
    qx_bench_report <"$results/report.txt"
fi
