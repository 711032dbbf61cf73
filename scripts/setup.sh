#!/usr/bin/env bash
# Installs the missing Debian packages of scripts/packages.txt, then configures and
# builds the project into build/. Safe to run again: it only does what is missing.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh
# shellcheck source=scripts/lib/configure.sh
source scripts/lib/configure.sh
mapfile -t wanted < <(qx_listed_packages scripts/packages.txt)
qx_install_packages setup "${wanted[@]}"

# The preset "host" (RelWithDebInfo, or BUILD_TYPE); warnings fail the build
# unless QX_WERROR=OFF is given.
qx_configure host ${BUILD_TYPE:+"-DCMAKE_BUILD_TYPE=$BUILD_TYPE"}
cmake --build build --parallel "$(nproc)"
