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

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
mapfile -t wanted < <(qx_listed_packages scripts/packages.txt)
qx_install_packages setup "${wanted[@]}"

build_type="${BUILD_TYPE:-RelWithDebInfo}"
# Warnings fail the build unless QX_WERROR=OFF is given.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DQX_WERROR="${QX_WERROR:-ON}" \
    >/dev/null
cmake --build build --parallel "$(nproc)"
