#!/usr/bin/env bash
# Sets up and builds the project, makes a sample device under build/demo with a
# trusted signing key, and upgrades it from a signed sample package: the OS
# images into the simulated NAND, the application files into the device's flash
# file system. Then checks the flash against the package, prints a summary, and
# shows the same device refusing an unsigned package.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# The build's own output goes to a log; only a failure shows it.
setup_log="$(mktemp)"
echo "== setup and build (log: build/setup.log)"
if ! bash scripts/setup.sh >"$setup_log" 2>&1; then
    tail -n 40 "$setup_log"
    echo "demo: the setup or the build failed; the whole log is $setup_log" >&2
    exit 1
fi
mv "$setup_log" build/setup.log

bin="$here/build"
demo="$here/build/demo"
device="$demo/device"
rm -rf "$demo"
mkdir -p "$device/fs/SD Card" "$device/fs/NAND Flash"

echo "== a signing key, trusted by the device"
"$bin/tools/fwpack" keygen -o "$demo/maker.pem"
mkdir -p "$device/fs/NAND Flash/QX40"
"$bin/tools/fwpack" key-line "$demo/maker.pub.pem" >"$device/fs/NAND Flash/QX40/trusted_keys.txt"

echo "== sample firmware, signed"
"$bin/tools/samplegen" --out "$demo/sample" >/dev/null
"$bin/tools/fwpack" build -o "$demo/VTQX40FWDATA.FWD" --os "$demo/sample/os" \
    --app "$demo/sample/app" --os-version "DEMO 1.0" --sign "$demo/maker.pem" --security-version 1
# The package's OS archive as a table with its header, where each image goes, the
# verdict, and its signature as the device with that key judges it.
"$bin/tools/fwpack" info "$demo/VTQX40FWDATA.FWD" --key "$demo/maker.pub.pem" |
    sed -n '/^OS archive/,/^application archive/{/^application archive/!p}; /^flash:/,$p'
cp "$demo/VTQX40FWDATA.FWD" "$device/fs/SD Card/"

echo "== a device fresh from the factory, with one bad block in the boot logo region"
"$bin/tools/nandtool" create "$device/nand.img" --factory --bad-blocks 5

echo "== upgrade (headless, clock 20 times faster)"
start=$(date +%s.%N)
status=0
"$bin/qxupgrader" --device "$device" --time-scale 20 --no-progress --quiet \
    --screenshot-dir "$demo/screenshots" --result "$demo/result.json" \
    --events "$demo/events.jsonl" --log "$demo/upgrade.log" || status=$?
end=$(date +%s.%N)
echo "qxupgrader ended with status $status: $(sed -E 's/^\{("end": "[a-z-]+"(, "reason": "[^"]*")?, "upgradeResult": [0-9]+).*/\1/' "$demo/result.json")"

echo "== flash check"
"$bin/tools/nandtool" verify "$device/nand.img" --package "$demo/VTQX40FWDATA.FWD" \
    >"$demo/verify.txt" || true
tail -n 1 "$demo/verify.txt"
"$bin/tools/nandtool" info "$device/nand.img" >"$demo/info.txt"

echo "== summary"
# One row per area the upgrade wrote: what the verify says of it, with the
# blocks the info finds it in.
awk '
    FNR == NR {
        if ($0 ~ /^  [a-z]/ && $0 ~ /\(blocks /) {
            name = substr($0, 3, 16); sub(/ +$/, "", name)
            b = $0; sub(/.*\(blocks /, "", b); sub(/\).*/, "", b)
            if ($0 ~ /bad blocks skipped: /) {
                s = $0; sub(/.*bad blocks skipped: /, "", s); sub(/,.*/, "", s)
                b = b " (bad " s " skipped)"
            }
            blocks[name] = b
        } else if ($0 ~ /^(Slot record|Checksum [12a-z]+): block [0-9]+/) {
            name = tolower($1 " " $2); sub(/:$/, "", name)
            b = $0; sub(/.*: block /, "", b); sub(/:.*/, "", b)
            blocks[name] = b
        }
        next
    }
    /^(PASS|FAIL|note|NAND image)/ { next }
    {
        result = $0; sub(/.*: /, "", result)
        area = $0; sub(/ \(.*/, "", area)
        image = "-"; bytes = "-"
        if ($0 ~ /\([A-Z]+\.[A-Z0-9]+, [0-9]+ bytes/) {
            image = $0; sub(/^[^(]*\(/, "", image); sub(/,.*/, "", image)
            bytes = $0; sub(/^[^(]*\([^,]*, /, "", bytes); sub(/ bytes.*/, "", bytes)
        }
        where = (area in blocks) ? blocks[area] : (area == "boot configuration" ? "0" : "-")
        rows[++n] = sprintf("  %-20s %-14s %9s  %-22s %s", area, image, bytes, where, result)
    }
    END {
        printf "  %-20s %-14s %9s  %-22s %s\n", "region", "image", "bytes", "blocks", "result"
        for (i = 1; i <= n; ++i) print rows[i]
    }
' "$demo/info.txt" "$demo/verify.txt"
grep -E '^Slot record' "$demo/info.txt" | sed 's/^/  /'
echo "installed files:"
(cd "$device/fs/NAND Flash" && find . -type f | sed 's|^\./|  |' | sort)
awk -v a="$start" -v b="$end" 'BEGIN { printf "time taken: %.1f s\n", b - a }'
echo "screenshots: $demo/screenshots ($(ls "$demo/screenshots" | wc -l) files)"
echo "events: $demo/events.jsonl, log: $demo/upgrade.log, flash check: $demo/verify.txt"
echo "security version stored: $(cat "$device/fs/NAND Flash/QX40/security_version.txt")"

echo "== the same device and an unsigned package (answered No: the device reboots)"
"$bin/tools/fwpack" build -o "$demo/unsigned.fwd" --app "$demo/sample/app" >/dev/null
cp "$demo/unsigned.fwd" "$device/fs/SD Card/VTQX40FWDATA.FWD"
"$bin/qxupgrader" --device "$device" --time-scale 20 --no-progress --quiet --answer no \
    --log "$demo/unsigned.log" --result "$demo/unsigned.json" || true
grep -a 'Package refused' "$demo/unsigned.log" | sed 's/^/  /'
refused=0
grep -q '"upgradeResult": 0' "$demo/unsigned.json" && grep -aq 'Package refused' "$demo/unsigned.log" ||
    refused=1
[ "$status" -eq 0 ] && [ "$refused" -eq 0 ] && tail -n 1 "$demo/verify.txt" | grep -q '^PASS'
