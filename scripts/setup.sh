#!/usr/bin/env bash
# Installs the missing Debian packages of scripts/packages.txt, then configures and
# builds the project into build/. Safe to run again: it only does what is missing.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

mapfile -t wanted < <(grep -v '^\s*#' scripts/packages.txt | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    # Another install may hold the package manager's lock for a while: wait for it.
    lock_wait=(-o DPkg::Lock::Timeout=300)
    as_root apt-get "${lock_wait[@]}" update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" install -y \
        --no-install-recommends "${missing[@]}"
fi

build_type="${BUILD_TYPE:-RelWithDebInfo}"
# Warnings fail the build unless QX_WERROR=OFF is given.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DQX_WERROR="${QX_WERROR:-ON}" \
    >/dev/null
cmake --build build --parallel "$(nproc)"
