#!/usr/bin/env bash
# Counts the device's work in ARM instructions: the ARM build's device-work
# program (bench/device/DeviceWork.cpp) runs under qemu-arm -cpu arm926 with
# the instruction-counting plugin of tools/insncount, each operation once with
# and once without its setup, and the difference is the operation's. Prints
# instructions per 512-byte chunk of the ECC (word-aligned and not), per byte
# of the 18 MiB zip extraction (deflated and stored) and per programmed page of
# the 18 MiB OS upgrade, the upgrade beside its flash time on a 400 MHz
# ARM926-class CPU, and where the upgrade's instructions go; the same upgrade
# from packages whose OS archive Python's zipfile made (deflated, and stored)
# beside it; and the verification of signed packages: SHA-256 a byte of the
# archive, the signature check once, the same upgrade of a signed package on a
# device with a keys file, the passes of its hash over the OS archive and how
# often each byte of it is read from the card (its system calls, qemu -strace).
# The upgrade runs on the simulated chip, whose code (its port included) stands
# for the device's hardware and is left out; the device's own NAND window
# moving the upgrade's bytes is counted from its loops' instructions a byte,
# measured on their own. Exits non-zero when a target is missed.
#
#   bash scripts/bench-arm.sh [--markdown]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
markdown=0
case "${1:-}" in
"") ;;
--markdown) markdown=1 ;;
-h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
*) echo "usage: $0 [--markdown]" >&2; exit 2 ;;
esac

# shellcheck source=scripts/lib/bench-report.sh
source scripts/lib/bench-report.sh
# shellcheck source=scripts/lib/configure.sh
source scripts/lib/configure.sh

# The plugin is host code: the host build makes it (the preset "host").
qx_configure host ${BUILD_TYPE:+"-DCMAKE_BUILD_TYPE=$BUILD_TYPE"}
cmake --build build --target qx_insncount >/dev/null
plugin="$here/build/tools/insncount/libqx_insncount.so"
bash scripts/setup-arm.sh >/dev/null
program="$here/build-arm/bench/device-work"
mapfile -t qemu <"$here/build-arm/bench/emulator.txt"

work="$here/build-arm/bench-results"
mkdir -p "$work"
# count NAME ARGS...: the instructions of one run into $work/NAME.count, its
# output into NAME.out, its blocks, calls and memory map into NAME.blocks,
# NAME.calls and NAME.maps.
count() {
    local name="$1"
    shift
    echo "counting $name ..." >&2
    "${qemu[@]}" -plugin "$plugin,out=$work/$name.count,blocks=$work/$name.blocks,calls=$work/$name.calls" \
        "$program" "$@" --maps "$work/$name.maps" >"$work/$name.out"
}
count ecc-setup ecc --setup-only
count ecc ecc --chunks 2000
for offset in 1 2 3; do count "ecc-offset$offset" ecc --chunks 2000 --offset "$offset"; done
count extract-setup extract --setup-only
count extract extract
count extract-stored-setup extract --stored --setup-only
count extract-stored extract --stored
count upgrade-setup upgrade --setup-only
count upgrade upgrade
# The same NK image in OS archives that Python's zipfile writes: deflated at
# its default level (zlib's own blocks, one stream), and stored.
"${qemu[@]}" "$program" nk-image --out "$work/nk.bin"
python3 - "$work" <<'PY'
import sys, zipfile
work = sys.argv[1]
with open(f"{work}/nk.bin", "rb") as f:
    image = f.read()
for name, method in (("python-deflated", zipfile.ZIP_DEFLATED), ("python-stored", zipfile.ZIP_STORED)):
    with zipfile.ZipFile(f"{work}/{name}.zip", "w") as archive:
        entry = zipfile.ZipInfo("FLASH DATA/NK.NB0", date_time=(2009, 1, 1, 0, 0, 0))
        entry.compress_type = method
        archive.writestr(entry, image)
PY
for package in python-deflated python-stored; do
    count "upgrade-$package-setup" upgrade --os-zip "$work/$package.zip" --setup-only
    count "upgrade-$package" upgrade --os-zip "$work/$package.zip"
done
# A signed package of the same image (fwpack's signer, a fixed key of the
# program's) on a device whose keys file trusts its key; the hash over as many
# bytes as its OS archive has.
"${qemu[@]}" "$program" signed-package --out "$work/signed.fwd" --keys-out "$work/trusted_keys.txt"
signed=(--package "$work/signed.fwd" --keys "$work/trusted_keys.txt")
count upgrade-signed-setup upgrade "${signed[@]}" --setup-only
count upgrade-signed upgrade "${signed[@]}"
count signature-check-setup signature-check "${signed[@]}" --setup-only
count signature-check signature-check "${signed[@]}"
archive_bytes="$(awk '$1 == "os_archive_bytes" { print $2 }' "$work/upgrade-signed.out")"
count sha256-setup sha256 --bytes "$archive_bytes" --setup-only
count sha256 sha256 --bytes "$archive_bytes"
# The package file's reads as the system sees them, the signed upgrade and
# the unsigned one each run once more under qemu's system call log.
echo "logging the reads of upgrade-signed and upgrade ..." >&2
"${qemu[@]}" -strace "$program" upgrade "${signed[@]}" >"$work/upgrade-signed-reads.out" \
    2>"$work/upgrade-signed.strace"
"${qemu[@]}" -strace "$program" upgrade >"$work/upgrade-reads.out" 2>"$work/upgrade.strace"
count port-read-setup port-read --setup-only
count port-read port-read --chunks 2000
count port-write-setup port-write --setup-only
count port-write port-write --chunks 2000
# The chunk code calls nothing: no library call in its loop.
calls="$(arm-linux-gnueabi-objdump -d --no-show-raw-insn "$program" |
    awk '/<NandEcc_Compute.*>:$/ { on = 1; next } /^$/ { on = 0 } on && /\tbl\t/' | wc -l)"

# The figures as a report (scripts/lib/bench-report.sh), kept beside the counts.
python3 - "$work" "$calls" "$program" <<'EOF' >"$work/report.txt"
import bisect, os, re, subprocess, sys

work, calls, program_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def read_count(name):
    with open(os.path.join(work, name + ".count")) as f:
        return int(f.read().split()[1])

def read_out(name):
    """The "key value" lines of a run: numbers, or text (a path) where it is none."""
    values = {}
    with open(os.path.join(work, name + ".out")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            try:
                values[key] = float(value)
            except ValueError:
                values[key] = value
    return values

def work_of(name):
    return read_count(name) - read_count(name + "-setup")

ecc_setup = read_count("ecc-setup")
chunks = read_out("ecc")["chunks"]
ecc_aligned = (read_count("ecc") - ecc_setup) / chunks
ecc_offsets = [(read_count(f"ecc-offset{k}") - ecc_setup) / chunks for k in (1, 2, 3)]
ecc_offset = max(ecc_offsets)
extracted = read_out("extract")["bytes"]
extract_per_byte = work_of("extract") / extracted
port_read_per_byte = work_of("port-read") / read_out("port-read")["bytes"]
port_write_per_byte = work_of("port-write") / read_out("port-write")["bytes"]
hz = 400e6  # ARM926-class at 400 MHz, one instruction a cycle

# Where the upgrade's instructions go: every executed block named by the
# function it lies in (the program's own symbols, the libraries' exported ones),
# from the run's memory map; the same for its setup, subtracted.
symbol_cache = {}

def symbols(path):
    if path not in symbol_cache:
        table = []
        for dynamic in ([], ["-D"]):
            out = subprocess.run(["arm-linux-gnueabi-nm", "-C", "--defined-only", *dynamic, path],
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                parts = line.split(" ", 2)
                if len(parts) == 3 and parts[1] in "tTwWiI" and parts[0]:
                    table.append((int(parts[0], 16), parts[2]))
            if table:
                break
        # The program's calls into libraries go through its PLT stubs.
        out = subprocess.run(["arm-linux-gnueabi-objdump", "-d", "-j", ".plt", path],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            m = re.match(r"^([0-9a-f]+) <(.+)@plt>:$", line)
            if m:
                table.append((int(m.group(1), 16), m.group(2)))
        table.sort()
        first_load = 0
        out = subprocess.run(["arm-linux-gnueabi-readelf", "-lW", path], capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            fields = line.split()
            if fields and fields[0] == "LOAD":
                first_load = int(fields[2], 16) & ~0xFFF
                break
        symbol_cache[path] = ([a for a, _ in table], [n for _, n in table], first_load)
    return symbol_cache[path]

def mappings(name):
    maps = []
    with open(os.path.join(work, name + ".maps")) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and fields[5].startswith("/"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                maps.append((start, end, int(fields[2], 16), fields[5]))
    base = {}
    for start, end, offset, path in maps:
        if offset == 0 and path not in base:
            base[path] = start
    return maps, base

SIMULATED_CHIP = "simulated chip (the device's hardware: left out)"
SIGNATURE = "SHA-256 and Ed25519 (libsodium)"
LOCKS = "locks (pthread)"

def is_chip(fn):
    # The chip, its storage and its fault injection.
    return any(part in fn for part in ("SimulatedNand", "NandFaultInjector", "ImageStore"))
CATEGORIES = [
    ("ECC", lambda lib, fn: fn.startswith("NandEcc_")),
    ("CRC-32", lambda lib, fn: "crc32" in fn.lower() or "Crc32" in fn),
    ("inflate", lambda lib, fn: lib.startswith("libz.")),
    ("copies (memcpy, memmove, memset)",
     lambda lib, fn: re.search(r"^(__aeabi_)?mem(cpy|move|set)", fn) is not None),
    # The simulated chip's own logic stands for the chip's hardware: the device's
    # CPU does not run it, so it is shown apart and left out of the CPU figure.
    (SIMULATED_CHIP, lambda lib, fn: is_chip(fn)),
    (LOCKS, lambda lib, fn: fn.startswith("pthread_mutex_")),
    ("NAND port transfers", lambda lib, fn: "NandPort" in fn),
    ("NAND driver", lambda lib, fn: fn.startswith("FMD_") or "Fmd" in fn),
    ("read-back comparison (memcmp)", lambda lib, fn: fn.startswith("memcmp")),
    ("zip reader (minizip and ours)", lambda lib, fn: lib.startswith("libminizip") or "Zip" in fn),
    (SIGNATURE, lambda lib, fn: lib.startswith("libsodium.")),
]

def locate(maps, base, address):
    """(path, address in the file's own numbering) of a run-time address, or None."""
    starts = [m[0] for m in maps]
    i = bisect.bisect_right(starts, address) - 1
    if i < 0 or address >= maps[i][1]:
        return None
    path = maps[i][3]
    _, _, first_load = symbols(path)
    return path, address - base.get(path, maps[i][0]) + first_load

def name_at(maps, base, address):
    where = locate(maps, base, address)
    if where is None:
        return ("?", "?")
    path, vaddr = where
    addrs, names, _ = symbols(path)
    j = bisect.bisect_right(addrs, vaddr) - 1
    return (os.path.basename(path), names[j] if j >= 0 else "?")

def blocks(name):
    """(address, instructions, executions) of every translated block of a run."""
    with open(os.path.join(work, name + ".blocks")) as f:
        for line in f:
            address, insns, execs = line.split()
            yield int(address, 16), int(insns), int(execs)

def breakdown(name):
    maps, base = mappings(name)
    totals = {}
    for address, insns, execs in blocks(name):
        key = name_at(maps, base, address)
        totals[key] = totals.get(key, 0) + insns * execs
    return totals

# Library functions that do no more than copy, fill, compare or lock: their
# work is the caller's. A call of one from the simulated chip (loading its page
# register from the array, erasing, its register runs, the lock of its port)
# stands for the device's hardware; from stdio for the staging file's writes
# and reads; from libsodium for the hash's or the signature's own work.
LEAVES = re.compile(r"^(__aeabi_)?(memcpy|memmove|memset|memcmp|pthread_mutex_(lock|unlock|trylock))")
STDIO = "copies: the staging file through stdio"

def inline_chains(path, addresses):
    """The functions (innermost first) of each address of the program, by its line tables."""
    if not addresses:
        return {}
    out = subprocess.run(["arm-linux-gnueabi-addr2line", "-a", "-f", "-i", "-C", "-e", path] +
                         [hex(a) for a in addresses], capture_output=True, text=True).stdout
    chains, current = {}, None
    lines = out.splitlines()
    k = 0
    while k < len(lines):
        line = lines[k]
        if line.startswith("0x") and len(line.split()) == 1:
            current = int(line, 16)
            chains[current] = []
            k += 1
            continue
        chains[current].append(line)
        k += 2  # the function, then its file and line
    return chains

def leaf_calls(name):
    """{(category, library function, caller): instructions} of the calls of leaves."""
    maps, base = mappings(name)
    sites = []
    with open(os.path.join(work, name + ".calls")) as f:
        for line in f:
            address, target, _, insns = line.split()
            address, target, insns = int(address, 16), int(target, 16), int(insns)
            if target == 0:
                continue
            callee = name_at(maps, base, target)[1].split("@")[0]
            if LEAVES.match(callee):
                sites.append((address, callee, insns))
    own = {}
    for address, _, _ in sites:
        where = locate(maps, base, address)
        if where is not None and os.path.basename(where[0]) == os.path.basename(program_path):
            own[address] = where[1]
    chains = inline_chains(program_path, sorted(set(own.values())))
    result = {}
    for address, callee, insns in sites:
        if address in own:
            chain = chains.get(own[address], [])
            caller = chain[0] if chain else "?"
            text = " ".join(chain)
        else:
            lib, caller = name_at(maps, base, address)
            text = lib + " " + caller
        if is_chip(text):
            category = SIMULATED_CHIP
        elif text.startswith("libsodium."):
            category = SIGNATURE  # the hash's copies of its state and words
        elif re.search(r"libc\.so.* (_IO_|fread|fgets|getc|__underflow|__uflow)", text):
            category = STDIO
        else:
            category = None  # stays where its library function is counted
        key = (category, callee, caller)
        result[key] = result.get(key, 0) + insns
    return result

def category_of(lib, fn):
    return next((c for c, match in CATEGORIES if match(lib, fn)), "other")

def by_categories(name):
    """{category: instructions} and {(library, function): instructions} of an
    operation: its run's profile less its setup's."""
    full, setup = breakdown(name), breakdown(name + "-setup")
    categories, functions = {}, {}
    for key in set(full) | set(setup):
        n = full.get(key, 0) - setup.get(key, 0)
        category = category_of(*key)
        categories[category] = categories.get(category, 0) + n
        functions[key] = n
    return categories, functions

# A lock released as a function's last act is a tail call (a branch, not a
# call), which the plugin does not follow: what the recorded calls did not
# move stays under the locks. It is the chip's when every such branch that the
# operation ran (more often than its setup did) lies in the chip's code.
def block_runs(name):
    maps, base = mappings(name)
    runs = {}
    for address, insns, execs in blocks(name):
        where = locate(maps, base, address)
        if where is not None and os.path.basename(where[0]) == os.path.basename(program_path):
            key = (where[1], where[1] + 4 * insns)
            runs[key] = runs.get(key, 0) + execs
    return runs

def lock_branches_run(name):
    full, setup = block_runs(name), block_runs(name + "-setup")
    ran = sorted(key for key, n in full.items() if n > setup.get(key, 0))
    starts = [r[0] for r in ran]
    out = subprocess.run(["arm-linux-gnueabi-objdump", "-d", "-C", "--no-show-raw-insn",
                          program_path], capture_output=True, text=True).stdout
    sites, function = [], "?"
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            function = m.group(1)
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+b(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
                     r"\s+[0-9a-f]+ <(pthread_mutex_\w+)@plt>", line)
        if m:
            at = int(m.group(1), 16)
            i = bisect.bisect_right(starts, at) - 1
            if i >= 0 and at < ran[i][1]:
                sites.append(function)
    return sites

class Upgrade:
    """One counted upgrade: the device's instructions (the simulated chip left
    out, the window's loops for its bytes on the bus added), where they go and
    the flash time."""

    def __init__(self, name):
        out = read_out(name)
        self.pages = out["pages"]
        self.flash = out["flash_seconds"]
        insns = work_of(name)
        self.by_category, self.by_function = by_categories(name)
        # The leaves' work moved to whom it stands for.
        full_calls, setup_calls = leaf_calls(name), leaf_calls(name + "-setup")
        self.moved = {}
        for key in set(full_calls) | set(setup_calls):
            category, callee, caller = key
            n = full_calls.get(key, 0) - setup_calls.get(key, 0)
            if category is None or n == 0:
                continue
            self.add(category_of("libc.so.6", callee), -n)
            self.add(category, n)
            self.moved[(category, callee, caller)] = n
        lock_sites = lock_branches_run(name)
        lock_rest = self.by_category.get(LOCKS, 0)
        if lock_rest > 0 and lock_sites and all(is_chip(function) for function in lock_sites):
            self.by_category[LOCKS] = 0
            self.add(SIMULATED_CHIP, lock_rest)
            self.moved[(SIMULATED_CHIP, "pthread_mutex_* branched to",
                        ", ".join(sorted(set(lock_sites))))] = lock_rest
        # The device's window moving the upgrade's bytes (its command and
        # address cycles, one store each, are left out: the driver's calls of
        # them are counted).
        port = port_read_per_byte * out["bytes_read"] + port_write_per_byte * out["bytes_written"]
        self.add("NAND port transfers", port)
        self.chip = self.by_category.get(SIMULATED_CHIP, 0)
        self.insns = insns
        self.device = insns - self.chip + port
        self.cpu = self.device / hz

    def add(self, category, n):
        self.by_category[category] = self.by_category.get(category, 0) + n

    def per_page(self, category):
        return self.by_category.get(category, 0) / self.pages

upgrade = Upgrade("upgrade")
pages = upgrade.pages
signed = Upgrade("upgrade-signed")
PACKAGES = (("fwpack", upgrade),
            ("Python deflated", Upgrade("upgrade-python-deflated")),
            ("Python stored", Upgrade("upgrade-python-stored")),
            ("fwpack, signed", signed))

# The verification: what the program's own calls of the library's hash and
# signature functions ran until they returned, less the same of the setup.
def calls_into(name, callees):
    maps, base = mappings(name)
    total = 0
    with open(os.path.join(work, name + ".calls")) as f:
        for line in f:
            address, target, _, insns = line.split()
            address, target = int(address, 16), int(target, 16)
            where = locate(maps, base, address)
            if target == 0 or where is None or \
                    os.path.basename(where[0]) != os.path.basename(program_path):
                continue
            if name_at(maps, base, target)[1].split("@")[0] in callees:
                total += int(insns)
    return total

def calls_work(name, callees):
    return calls_into(name, callees) - calls_into(name + "-setup", callees)

SHA256 = {"crypto_hash_sha256", "crypto_hash_sha256_init", "crypto_hash_sha256_update",
          "crypto_hash_sha256_final"}
ED25519 = {"sodium_init", "crypto_sign_ed25519_verify_detached"}
archive_bytes = read_out("sha256")["bytes"]
sha256_pass = work_of("sha256")
sha256_per_byte = sha256_pass / archive_bytes
signature_check = work_of("signature-check")
ed25519 = calls_work("signature-check", ED25519)
verification = signed.device - upgrade.device
# The passes of the hash over the OS archive in the signed upgrade: its SHA-256
# work against one pass over as many bytes (the header's 78 bytes and the key's
# 32 add a few blocks of 64 bytes; a second pass would make it 2).
hash_passes = calls_work("upgrade-signed", SHA256) / sha256_pass

# How often each byte of the OS archive was read from the package file: the
# reads of the run's system call log (qemu -strace), followed from every open
# of the package to its close through the seeks.
SYSCALL = re.compile(r"^\d+ (\w+)\((.*)\) = (-?\d+)")

def package_readings(name):
    out = read_out(name + "-reads")
    package, start = out["package_file"], int(out["os_archive_offset"])
    end, size = start + int(out["os_archive_bytes"]), int(out["package_bytes"])
    positions, spans = {}, []  # open descriptors of the package: their positions
    with open(os.path.join(work, name + ".strace"), errors="replace") as f:
        for line in f:
            m = SYSCALL.match(line)
            if not m:
                continue
            call, args, result = m.group(1), m.group(2).split(","), int(m.group(3))
            if call == "openat" and result >= 0:
                # The setup writes the package; the upgrade opens it to read.
                if args[1].strip('"') == package and "O_WRONLY" not in args[2]:
                    positions[result] = 0
                else:
                    positions.pop(result, None)
                continue
            if call == "mmap2" and len(args) > 4 and args[4].isdigit() and \
                    int(args[4]) in positions:
                sys.exit(f"{name}.strace: the package mapped, which this count does not follow")
            if not args[0].isdigit() or int(args[0]) not in positions:
                continue
            fd = int(args[0])
            if call == "close":
                del positions[fd]
            elif call == "read" and result > 0:
                spans.append((positions[fd], positions[fd] + result))
                positions[fd] += result
            elif call == "_llseek" and result == 0:
                offset = (int(args[1]) << 32 | int(args[2]))
                offset -= (1 << 64) if offset >= 1 << 63 else 0
                origin = {"SEEK_SET": 0, "SEEK_CUR": positions[fd], "SEEK_END": size}[args[4]]
                positions[fd] = origin + offset
            elif call not in ("statx", "fstat64", "fcntl64", "read", "_llseek"):
                sys.exit(f"{name}.strace: {call} on the package, which this count does not follow")
    # Each byte of the archive: how many reads covered it.
    edges = sorted([(max(a, start), 1) for a, b in spans if b > start and a < end] +
                   [(min(b, end), -1) for a, b in spans if b > start and a < end])
    covered = unread = twice = 0
    depth, at = 0, start
    for position, step in edges + [(end, 0)]:
        covered += depth * (position - at)
        unread += position - at if depth == 0 else 0
        twice += position - at if depth > 1 else 0
        depth, at = depth + step, position
    return covered / (end - start), unread, twice

readings = {label: package_readings(name)
            for label, name in (("signed", "upgrade-signed"), ("unsigned", "upgrade"))}

# The stored entry's extraction: the CRC-32 apart, what its copy costs.
stored_bytes = read_out("extract-stored")["bytes"]
stored_categories, _ = by_categories("extract-stored")
stored_per_byte = work_of("extract-stored") / stored_bytes
stored_crc_per_byte = stored_categories.get("CRC-32", 0) / stored_bytes
stored_beside_crc = stored_per_byte - stored_crc_per_byte

rows = []
def row(figure, value, target="", met=None):
    rows.append((figure, value, target, "" if met is None else ("pass" if met else "FAIL")))

row("NandEcc_Compute, 512-byte chunk, word-aligned", f"{ecc_aligned:.0f} instructions", "<= 530",
    ecc_aligned <= 530)
row("NandEcc_Compute, 512-byte chunk, 1 to 3 bytes off",
    " / ".join(f"{n:.0f}" for n in ecc_offsets) + " instructions", "<= 600", ecc_offset <= 600)
row("NandEcc_Compute: calls in the function", f"{calls}", "none", calls == 0)
row("ExtractToMemory, 18 MiB entry in 16 KiB pieces", f"{extract_per_byte:.2f} instructions a byte")
row("ExtractToMemory, the same entry stored",
    f"{stored_per_byte:.2f} instructions a byte ({stored_per_byte * 2048:,.0f} a page)")
row("  beside its CRC-32 (the copy)",
    f"{stored_beside_crc:.2f} a byte, CRC-32 {stored_crc_per_byte:.2f}", "<= 1 a byte",
    stored_beside_crc <= 1)
row("NAND window runs, 32-bit, word-aligned buffer",
    f"{port_read_per_byte:.2f} read, {port_write_per_byte:.2f} written instructions a byte")
row("Whole OS upgrade, 18 MiB NK (device's part)",
    f"{upgrade.device / 1e9:.2f} billion instructions")
row("  per programmed page", f"{upgrade.device / pages:,.0f} instructions")
row("  the simulated chip besides (left out)", f"{upgrade.chip / pages:,.0f} instructions a page")
row("  at 400 MHz, one instruction a cycle",
    f"{upgrade.cpu:.2f} s CPU beside {upgrade.flash:.2f} s flash", "< 10 % of flash",
    upgrade.cpu < 0.1 * upgrade.flash)
row("  CPU share of flash time", f"{100 * upgrade.cpu / upgrade.flash:.1f} %")
for label, other in PACKAGES[1:3]:
    row(f"The same upgrade, OS archive by {label.replace('Python', 'Python zipfile,')}",
        f"{other.device / other.pages:,.0f} instructions a page, "
        f"{100 * other.cpu / other.flash:.1f} % of flash")
row("SHA-256 (libsodium) of the OS archive, in one piece",
    f"{sha256_per_byte:.2f} instructions a byte ({archive_bytes:,.0f} bytes)")
row("Signature check, once (keys file, block, Ed25519, header's hash)",
    f"{signature_check:,.0f} instructions ({1e3 * signature_check / hz:.1f} ms at 400 MHz)")
row("  of it Ed25519's verification with the library's set-up", f"{ed25519:,.0f} instructions")
row("The same upgrade, fwpack's package signed, device with keys",
    f"{signed.device / signed.pages:,.0f} instructions a page, "
    f"{100 * signed.cpu / signed.flash:.1f} % of flash")
row("  the verification (signed less unsigned)",
    f"{verification / pages:,.0f} instructions a page, "
    f"{100 * verification / hz / signed.flash:.1f} % of flash")
row("  SHA-256 passes over the OS archive", f"{hash_passes:.4f}", "one",
    0.99 < hash_passes < 1.01)
for label, (per_byte, unread, twice) in readings.items():
    row(f"  OS archive read from the card, {label} upgrade",
        f"{per_byte:.4f} readings a byte, {twice:,} bytes more than once, {unread:,} unread",
        "<= 1.01 a byte, all", unread == 0 and per_byte <= 1.01)
share = []
for category, n in sorted(upgrade.by_category.items(), key=lambda kv: (-kv[1], kv[0])):
    base = upgrade.insns if category == SIMULATED_CHIP else upgrade.device
    share.append((f"  {category}", f"{n / pages:,.0f} a page ({100 * n / base:.1f} %)"))
# The parts that depend on how the package was made, package beside package.
READER_PARTS = ("inflate", "CRC-32", "copies (memcpy, memmove, memset)",
                "zip reader (minizip and ours)", SIGNATURE)
compare_header = ("Instructions a page",) + tuple(label for label, _ in PACKAGES)
compare = [(part,) + tuple(f"{u.per_page(part):,.0f}" for _, u in PACKAGES) for part in READER_PARTS]
compare.append(("device's total",) + tuple(f"{u.device / u.pages:,.0f}" for _, u in PACKAGES))
compare.append(("CPU share of flash time",) +
               tuple(f"{100 * u.cpu / u.flash:.1f} %" for _, u in PACKAGES))

def print_table(header, lines):
    for line in [header] + list(lines):
        print("\t".join(line))
    print()

print_table(("Figure", "Value", "Target", "Result"), rows)
print_table(("Where the upgrade's instructions go", "Instructions"), share)
print_table(compare_header, compare)
print("Library copies, fills, comparisons and locks counted for whom they stand for:")
for (category, callee, caller), n in sorted(upgrade.moved.items(), key=lambda kv: -kv[1])[:12]:
    print(f"  {n / pages:10,.0f} a page  {callee} from {caller[:60]} -> {category}")
print()
print("The upgrade's most expensive functions:")
for (lib, fn), n in sorted(upgrade.by_function.items(), key=lambda kv: -kv[1])[:12]:
    print(f"  {n / pages:10,.0f} a page  {lib}: {fn[:90]}")
EOF
if [ "$markdown" -eq 1 ]; then
    qx_bench_report --markdown <"$work/report.txt"
else
    qx_bench_report <"$work/report.txt"
fi
