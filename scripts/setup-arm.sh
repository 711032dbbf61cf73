#!/usr/bin/env bash
# Sets up the 32-bit ARM build (ARMv5TE, soft float, the device's CPU class):
# the cross compiler and qemu from Debian, a private sysroot of Debian's armel
# libraries, then configures (the preset "arm" of CMakePresets.json) and builds
# into DIR (build-arm/ by default).
#
#   bash scripts/setup-arm.sh [--build DIR] [--alignment]
#
# --alignment builds with -fsanitize=alignment (the preset "arm-align", into
# build-arm-align/ by default): qemu does not fault on a misaligned load the
# way an ARMv5 does; this build reports every one.
#
# The sysroot (build-arm-sysroot/) holds the armel -dev packages the project
# builds against and the run-time closure of their libraries, fetched with
# apt-get download through a private apt state (the machine's own package
# configuration is left as it is: installing armel -dev packages beside the
# amd64 ones fails on Debian 12, whose security archive carries no armel) and
# unpacked with dpkg -x. It is made again only when its package list changes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

build=""
alignment=0
while [[ $# -gt 0 ]]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --alignment) alignment=1; shift ;;
    -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "usage: $0 [--build DIR] [--alignment]" >&2; exit 2 ;;
    esac
done

# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh
# shellcheck source=scripts/lib/configure.sh
source scripts/lib/configure.sh
# The host's part: the cross compiler and the user-mode emulator.
qx_install_packages setup-arm g++-arm-linux-gnueabi qemu-user

# The armel packages: the -dev packages the build finds (with those their
# pkg-config files require), and the libraries they link against. The C and
# C++ run-time libraries come with the cross compiler.
dev_packages=(zlib1g-dev libminizip-dev libsodium-dev libpng-dev libfreetype-dev libbrotli-dev libexpat1-dev
              libfontconfig-dev libsdl2-dev libx11-dev x11proto-dev libxcb1-dev libxau-dev
              libxdmcp-dev libpthread-stubs0-dev libgtest-dev libgmock-dev libbenchmark-dev)
runtime_packages=(zlib1g libminizip1 libsodium23 libpng16-16 libfreetype6 libbrotli1 libexpat1 libfontconfig1
                  libsdl2-2.0-0 libbenchmark1debian)
toolchain_provides='^(libc6|libgcc-s1|libstdc\+\+6|libc6-dev|libgcc-12-dev|libstdc\+\+-12-dev|linux-libc-dev|libcrypt1|libcrypt-dev|libnsl2|libnsl-dev|libtirpc.*|gcc-12-base)$'

sysroot="$here/build-arm-sysroot"
stamp="$sysroot/.packages"
wanted="$(printf '%s\n' "${dev_packages[@]}" "${runtime_packages[@]}" | sort | tr '\n' ' ')"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    echo "setup-arm: making the armel sysroot in $sysroot"
    started=$SECONDS
    rm -rf "$sysroot"
    state="$sysroot/.apt"
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$sysroot/root"
    touch "$state/status"
    apt_options=(-o "APT::Architecture=armel" -o "APT::Architectures::=armel"
                 -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists"
                 -o "Dir::State::status=$state/status" -o "Dir::Cache=$state/cache"
                 -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1" -q)
    apt-get "${apt_options[@]}" update >"$state/update.log" 2>&1 ||
        { cat "$state/update.log" >&2; exit 1; }
    # The run-time closure: Depends and Pre-Depends, followed to the end.
    mapfile -t closure < <(apt-cache "${apt_options[@]}" depends --recurse --no-recommends \
        --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
        "${runtime_packages[@]}" | grep -v '^ ' | grep -v '^<' | sort -u)
    # Architecture-independent packages of the closure (fonts, configuration,
    # locale data) are left out: the programs under qemu read the host's.
    mapfile -t shared < <(apt-cache "${apt_options[@]}" show --no-all-versions "${closure[@]}" |
        awk '/^Package:/ { p = $2 } /^Architecture: all/ { print p }' | sort -u)
    packages=()
    for p in "${closure[@]}" "${dev_packages[@]}"; do
        p="${p%:armel}"
        if [[ ! "$p" =~ $toolchain_provides ]] && ! printf '%s\n' "${shared[@]}" | grep -qx "$p"; then
            packages+=("$p:armel")
        fi
    done
    mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
    (cd "$state/debs" && apt-get "${apt_options[@]}" download "${packages[@]}" \
        >"$state/download.log" 2>&1) || { cat "$state/download.log" >&2; exit 1; }
    for deb in "$state/debs"/*.deb; do
        dpkg -x "$deb" "$sysroot/root"
    done
    # Absolute links point into the host's own folders: point them into the sysroot.
    while IFS= read -r link; do
        target="$(readlink "$link")"
        if [[ "$target" == /* ]]; then
            ln -sfn "$sysroot/root$target" "$link"
        fi
    done < <(find "$sysroot/root" -type l)
    rm -rf "$state/debs" "$state/cache"
    echo "$wanted" >"$stamp"
    echo "setup-arm: sysroot of ${#packages[@]} packages, $(du -sh "$sysroot" | cut -f1)," \
         "in $((SECONDS - started)) s"
fi

# The presets "arm" and "arm-align": the ordinary optimisation (-O2, as the
# host build) without debug information, half the compile time on a small CI
# machine (BUILD_TYPE sets another build type); warnings fail the build unless
# QX_WERROR=OFF is given, as in the host build.
preset=arm
if [ "$alignment" -eq 1 ]; then
    preset=arm-align
fi
folder=()
if [ -n "$build" ]; then
    folder=(-B "$build")
fi
qx_configure "$preset" "${folder[@]}" -DQX_ARM_SYSROOT="$sysroot/root" \
    ${BUILD_TYPE:+"-DCMAKE_BUILD_TYPE=$BUILD_TYPE"}
if [ -n "$build" ]; then
    cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
else
    cmake --build --preset "$preset" --parallel "${JOBS:-$(nproc)}"
fi
