#!/usr/bin/env bash
# Sets up the Windows build: installs the packages of scripts/packages-win32.txt
# (adding the i386 architecture for 32-bit Wine), fetches Debian's own minizip
# and libsodium source packages (Debian packages neither for MinGW) and builds
# libsodium with MinGW-w64, then configures and builds into build-win32/ with the
# MinGW-w64 toolchain (the preset "win32" of CMakePresets.json). Safe to run
# again. QX_WIN32_BUILD names another build folder.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="$(realpath -m "${QX_WIN32_BUILD:-build-win32}")"

# shellcheck source=scripts/lib/packages.sh
source scripts/lib/packages.sh
# shellcheck source=scripts/lib/configure.sh
source scripts/lib/configure.sh
qx_before_install() { # 32-bit Wine
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        qx_as_root dpkg --add-architecture i386
    fi
}
mapfile -t wanted < <(qx_listed_packages scripts/packages-win32.txt)
qx_install_packages setup-win32 "${wanted[@]}"

# minizip and libsodium from Debian's source packages, with their Debian
# patches applied. The source entries are derived from the machine's own apt
# sources (each "deb" entry also as "deb-src") in a private apt state, so the
# machine's apt set-up is left as it is.
deps="$build/_deps"
apt_dir=""
trap '[ -z "$apt_dir" ] || rm -rf "$apt_dir"' EXIT
# qx_source_package NAME DIR: unpacks Debian's source package NAME into DIR.
qx_source_package() {
    local name="$1" dir="$2" f
    echo "setup-win32: fetching Debian's $name source package"
    if [ -z "$apt_dir" ]; then
        apt_dir="$(mktemp -d)"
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
    fi
    (cd "$apt_dir" && apt-get "${apt_opts[@]}" source --download-only "$name" >/dev/null)
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    dpkg-source --no-check -x "$apt_dir/${name}"_*.dsc "$dir" >/dev/null
}

minizip_src="$deps/minizip"
if [ ! -f "$minizip_src/unzip.c" ]; then
    qx_source_package minizip "$minizip_src"
fi

# libsodium (the signatures of signed packages) built with its own configure
# for 32-bit Windows, as a static library, so that the programs take no DLL
# along: installed into $deps/libsodium.
sodium_src="$deps/libsodium-source"
sodium="$deps/libsodium"
if [ ! -f "$sodium/lib/libsodium.a" ]; then
    if [ ! -f "$sodium_src/configure" ]; then
        qx_source_package libsodium "$sodium_src"
        # Debian's source carries no generated configure (its build runs autoreconf).
        (cd "$sodium_src" && autoreconf -fi >/dev/null 2>&1)
    fi
    echo "setup-win32: building libsodium for i686-w64-mingw32"
    sodium_build="$deps/libsodium-build"
    rm -rf "$sodium_build"
    mkdir -p "$sodium_build"
    # No stack protector: MinGW's needs libssp beside every program.
    (cd "$sodium_build" &&
        "$sodium_src/configure" --host=i686-w64-mingw32 --prefix="$sodium" --disable-shared \
            --enable-static --disable-ssp --with-pic=no >"$sodium_build/configure.log" 2>&1 &&
        make -j"${QX_JOBS:-$(nproc)}" >"$sodium_build/make.log" 2>&1 &&
        make install >"$sodium_build/install.log" 2>&1) ||
        { tail -n 30 "$sodium_build"/*.log >&2; exit 1; }
fi

# The preset "win32" (RelWithDebInfo, or BUILD_TYPE) with the two libraries'
# folders; warnings fail the build unless QX_WERROR=OFF is given, as in the
# Linux build.
qx_configure win32 -B "$build" -DQX_MINIZIP_SOURCE="$minizip_src" -DQX_SODIUM_ROOT="$sodium" \
    ${BUILD_TYPE:+"-DCMAKE_BUILD_TYPE=$BUILD_TYPE"}
cmake --build "$build" --parallel "${QX_JOBS:-$(nproc)}"
