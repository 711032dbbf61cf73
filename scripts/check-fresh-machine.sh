#!/usr/bin/env bash
# Runs CI the way a fresh machine does: a minimal Debian 12 made with
# `debootstrap --variant=minbase bookworm` in a folder, a clone of a commit of
# this repository in it, and `bash .ci/run` inside it with chroot, so that the
# run has nothing but what it installs itself. The machine's apt sources are
# the new system's. proc, sys, dev, dev/pts and dev/shm are mounted for the
# run and unmounted on the way out, also when the run fails or is interrupted;
# processes the run left behind in the folder are ended first.
#
#   bash scripts/check-fresh-machine.sh [--dir DIR] [--commit REV] [--cpus LIST]
#                                       [--mirror URL] [--reuse] [--remove]
#
#   --dir DIR     where the new system is made (default /var/tmp/qx-fresh-machine);
#                 an earlier one there is removed first, unless --reuse
#   --commit REV  what is cloned and checked out (default HEAD: only what is
#                 committed takes part)
#   --cpus LIST   runs CI on these processors only (taskset -c LIST; 0,1 for
#                 CI's two-core figure)
#   --mirror URL  the Debian mirror debootstrap fetches from (default: the first
#                 of the machine's apt sources, else deb.debian.org)
#   --reuse       keeps a system made earlier in DIR (no debootstrap; a fresh
#                 clone all the same): for a second look, not a fresh machine
#   --remove      removes DIR at the end
#
# Needs root (debootstrap, mount, chroot); installs debootstrap with apt-get
# when it is missing. Prints how long each part took, and the log of CI goes
# to DIR.log as well. Exit status: that of .ci/run; 2 for bad usage or a
# system that could not be made.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() { sed -n '2,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

dir=/var/tmp/qx-fresh-machine
commit=HEAD
cpus=""
mirror=""
reuse=0
remove=0
while (($#)); do
    case "$1" in
    --dir) dir="${2:?--dir needs a folder}"; shift 2 ;;
    --commit) commit="${2:?--commit needs a revision}"; shift 2 ;;
    --cpus) cpus="${2:?--cpus needs a list}"; shift 2 ;;
    --mirror) mirror="${2:?--mirror needs a URL}"; shift 2 ;;
    --reuse) reuse=1; shift ;;
    --remove) remove=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "check-fresh-machine: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
if [ "$(id -u)" -ne 0 ]; then
    echo "check-fresh-machine: needs root (debootstrap, mount, chroot)" >&2
    exit 2
fi
dir="$(realpath -m "$dir")"
case "$dir" in
/ | /root | /home | /var | /var/tmp | /tmp | "$here" | "$here"/*)
    echo "check-fresh-machine: '$dir' cannot hold the new system" >&2
    exit 2
    ;;
esac
revision="$(git -C "$here" rev-parse --verify "$commit^{commit}")" ||
    { echo "check-fresh-machine: no commit '$commit'" >&2; exit 2; }

started=$SECONDS
part() { # name from
    echo "== fresh machine: $1 took $((SECONDS - $2)) s (total $((SECONDS - started)) s)"
}

# --- Mounts, and what undoes them ------------------------------------------------

mounted=() # in the order made; undone in reverse
mount_in() { # type source target options
    mkdir -p "$dir/$3"
    mount -t "$1" "$2" "$dir/$3" -o "$4"
    mounted+=("$dir/$3")
}

# Processes whose root is the new system (a Wine server or an X server the run
# left behind): they would keep its mounts busy.
end_processes_inside() {
    local signal p root
    for signal in TERM KILL; do
        local left=0
        for p in /proc/[0-9]*; do
            root="$(readlink "$p/root" 2>/dev/null)" || continue
            if [ "$root" = "$dir" ]; then
                kill "-$signal" "${p#/proc/}" 2>/dev/null || true
                left=1
            fi
        done
        [ "$left" -eq 1 ] || return 0
        sleep 2
    done
}

undo_mounts() {
    local i
    end_processes_inside
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        if ! umount "${mounted[i]}" 2>/dev/null; then
            sleep 1
            umount "${mounted[i]}" || umount --lazy "${mounted[i]}" ||
                echo "check-fresh-machine: could not unmount ${mounted[i]}" >&2
        fi
    done
    mounted=()
    # Nothing of the new system may stay mounted.
    if findmnt -rn -o TARGET | grep -q "^$dir\(/\|$\)"; then
        echo "check-fresh-machine: still mounted below $dir:" >&2
        findmnt -rn -o TARGET | grep "^$dir\(/\|$\)" >&2
    fi
}

finish() {
    local status=$?
    undo_mounts
    if [ "$remove" -eq 1 ] && [ -d "$dir" ]; then
        rm -rf --one-file-system "$dir"
    fi
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- The new system ------------------------------------------------------------------

if findmnt -rn -o TARGET | grep -q "^$dir\(/\|$\)"; then
    echo "check-fresh-machine: something is mounted below $dir; unmount it first" >&2
    exit 2
fi

if [ "$reuse" -eq 0 ] || [ ! -x "$dir/bin/bash" ]; then
    from=$SECONDS
    if ! command -v debootstrap >/dev/null; then
        apt-get install -y --no-install-recommends debootstrap >/dev/null
    fi
    if [ -z "$mirror" ]; then
        # The first "deb" source of the machine for the main archive.
        mirror="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
            awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }')"
        if [ -z "$mirror" ]; then
            mirror="$(sed -n -E 's/^\s*deb\s+(\[[^]]*\]\s+)?(\S+)\s+bookworm\s.*/\2/p' \
                /etc/apt/sources.list 2>/dev/null | head -1)"
        fi
        mirror="${mirror:-http://deb.debian.org/debian}"
    fi
    rm -rf --one-file-system "$dir"
    mkdir -p "$dir"
    echo "== fresh machine: debootstrap --variant=minbase bookworm $dir $mirror"
    if ! debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1; then
        tail -20 "$dir.debootstrap.log" >&2
        echo "check-fresh-machine: debootstrap failed (the whole log: $dir.debootstrap.log)" >&2
        exit 2
    fi
    part debootstrap "$from"
fi

# The machine's apt sources (the security archive and the updates among them)
# and name resolution; nothing else of the machine goes in.
rm -f "$dir/etc/apt/sources.list"
rm -rf "$dir/etc/apt/sources.list.d"
mkdir -p "$dir/etc/apt/sources.list.d"
if [ -f /etc/apt/sources.list ]; then
    cp /etc/apt/sources.list "$dir/etc/apt/sources.list"
fi
for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && cp "$f" "$dir/etc/apt/sources.list.d/"
done
cp -L /etc/resolv.conf "$dir/etc/resolv.conf"

from=$SECONDS
src=/root/qxupgrader
rm -rf "${dir:?}$src"
git clone --quiet --no-checkout --no-hardlinks "$here" "$dir$src"
git -C "$dir$src" checkout --quiet --detach "$revision"
part "clone of $(git -C "$here" log -1 --format='%h %s' "$revision" | cut -c1-60)" "$from"

mount_in proc proc proc nosuid,nodev,noexec
mount_in sysfs sys sys nosuid,nodev,noexec,ro
mount_in devtmpfs udev dev mode=0755,nosuid
mount_in devpts devpts dev/pts mode=0620,gid=5,nosuid,noexec,ptmxmode=0666
mount_in tmpfs shm dev/shm mode=1777,nosuid,nodev

# --- CI inside ---------------------------------------------------------------------

run=(chroot "$dir" /usr/bin/env -i HOME=/root TERM=dumb
     PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
     /bin/bash -c "cd $src && exec bash .ci/run")
if [ -n "$cpus" ]; then
    run=(taskset -c "$cpus" "${run[@]}")
fi
from=$SECONDS
echo "== fresh machine: bash .ci/run at $(git -C "$here" rev-parse --short "$revision")" \
    "on $(${cpus:+taskset -c "$cpus"} nproc) processors (log: $dir.log)"
set +e
"${run[@]}" 2>&1 | tee "$dir.log"
status=${PIPESTATUS[0]}
set -e
part ".ci/run (exit status $status)" "$from"
exit "$status"
