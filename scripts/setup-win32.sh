#!/usr/bin/env bash
# Sets up the Windows build: installs the packages of scripts/packages-win32.txt
# (adding the i386 architecture for 32-bit Wine), fetches Debian's own minizip
# source package (Debian does not package minizip for MinGW), then configures and
# builds into build-win32/ with the MinGW-w64 toolchain. Safe to run again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="$(realpath -m "${QX_WIN32_BUILD:-build-win32}")"

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
qx_before_install() { # 32-bit Wine
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        qx_as_root dpkg --add-architecture i386
    fi
}
mapfile -t wanted < <(qx_listed_packages scripts/packages-win32.txt)
qx_install_packages setup-win32 "${wanted[@]}"

# minizip from Debian's source package, with its Debian patches applied. The
# source entries are derived from the machine's own apt sources (each "deb"
# entry also as "deb-src") in a private apt state, so the machine's apt set-up
# is left as it is.
deps="$build/_deps"
minizip_src="$deps/minizip"
if [ ! -f "$minizip_src/unzip.c" ]; then
    echo "setup-win32: fetching Debian's minizip source package"
    apt_dir="$(mktemp -d)"
    trap 'rm -rf "$apt_dir"' EXIT
    mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb([ \n]|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
            "$f" >"$apt_dir/parts/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^\s*deb\s/deb-src /p' "$f" >>"$apt_dir/sources.list"
    done
    touch "$apt_dir/sources.list"
    apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
              -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
              -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" update >/dev/null
    (cd "$apt_dir" && apt-get "${apt_opts[@]}" source --download-only minizip >/dev/null)
    rm -rf "$minizip_src"
    mkdir -p "$deps"
    dpkg-source --no-check -x "$apt_dir"/minizip_*.dsc "$minizip_src" >/dev/null
fi

build_type="${BUILD_TYPE:-RelWithDebInfo}"
# Warnings fail the build unless QX_WERROR=OFF is given, as in the Linux build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DQX_WERROR="${QX_WERROR:-ON}" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
    -DQX_MINIZIP_SOURCE="$minizip_src" >/dev/null
cmake --build "$build" --parallel "${QX_JOBS:-$(nproc)}"
