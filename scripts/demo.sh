#!/usr/bin/env bash
# Sets up and builds the project, makes a sample device under build/demo, and
# upgrades it from a sample package: the OS images into the simulated NAND, the
# application files into the device's flash file system. Then checks the flash
# against the package and prints a summary.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh

bin="$here/build"
demo="$here/build/demo"
device="$demo/device"
rm -rf "$demo"
mkdir -p "$device/fs/SD Card" "$device/fs/NAND Flash"

echo "== sample firmware"
"$bin/tools/samplegen" --out "$demo/sample"
"$bin/tools/fwpack" build -o "$demo/VTQX40FWDATA.FWD" --os "$demo/sample/os" \
    --app "$demo/sample/app" --os-version "DEMO 1.0"
"$bin/tools/fwpack" info "$demo/VTQX40FWDATA.FWD" | tail -n 3
cp "$demo/VTQX40FWDATA.FWD" "$device/fs/SD Card/"

echo "== a device fresh from the factory, with one bad block in the boot logo region"
"$bin/tools/nandtool" create "$device/nand.img" --factory --bad-blocks 5

echo "== upgrade (headless, clock 20 times faster)"
start=$(date +%s.%N)
status=0
"$bin/qxupgrader" --device "$device" --time-scale 20 --no-progress \
    --screenshot-dir "$demo/screenshots" --result "$demo/result.json" \
    --events "$demo/events.jsonl" --log "$demo/upgrade.log" 2>/dev/null || status=$?
end=$(date +%s.%N)
echo "qxupgrader ended with status $status: $(cat "$demo/result.json" | head -c 300)"

echo "== flash check"
"$bin/tools/nandtool" verify "$device/nand.img" --package "$demo/VTQX40FWDATA.FWD"

echo "== summary"
"$bin/tools/nandtool" info "$device/nand.img" | sed -n '/[Ss]lot/p' | head -n 6
echo "programmed: $(grep -E 'Update$|UPDATE COMPLETE|OS Update done' "$demo/upgrade.log" | tr -d '\r' | paste -sd ' ' -)"
echo "installed files:"
(cd "$device/fs/NAND Flash" && find . -type f | sed 's|^\./|  |' | sort)
awk -v a="$start" -v b="$end" 'BEGIN { printf "time taken: %.1f s\n", b - a }'
echo "screenshots: $demo/screenshots ($(ls "$demo/screenshots" | wc -l) files)"
echo "events: $demo/events.jsonl, log: $demo/upgrade.log"
[ "$status" -eq 0 ]
